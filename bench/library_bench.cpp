// The library's unpack against zlib's uncompress: mes_unpack, called through the shared library
// libmes as a program that links it does, decodes the MES file of a 100,000-byte English-like
// text and of a 100,000-byte script-like binary (fixed seeds, packed by mes_pack), and zlib's
// uncompress decodes the same content compressed by compress2 at level 9. Rates count the bytes
// produced. After the run it prints the sizes and the ratio mes_unpack / uncompress for each input
// (from the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <mes.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "support/inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kInputSize = 100000;

struct Input {
  Bytes script;
  Bytes mes;
  Bytes zlib;
};

Input Make(Bytes script) {
  Input input;
  input.script = std::move(script);
  mes_pack_context* const packer = mes_pack_context_create();
  input.mes.resize(mes_pack_bound(input.script.size()));
  size_t size = 0;
  if (packer == nullptr || mes_pack(packer, input.script.data(), input.script.size(),
                                    input.mes.data(), input.mes.size(), &size) != MES_OK) {
    std::fprintf(stderr, "mes_pack failed\n");
    std::exit(1);
  }
  mes_pack_context_free(packer);
  input.mes.resize(size);
  uLongf length = compressBound(static_cast<uLong>(input.script.size()));
  input.zlib.resize(length);
  compress2(input.zlib.data(), &length, input.script.data(),
            static_cast<uLong>(input.script.size()), 9);
  input.zlib.resize(length);
  return input;
}

const Input& GetInput(int which) {
  static const Input text = Make(mes::testing::EnglishLikeText(kInputSize, 2024));
  static const Input script = Make(mes::testing::ScriptLikeBinary(kInputSize, 2024));
  return which == 0 ? text : script;
}

const char* InputName(int which) {
  return which == 0 ? "text" : "script";
}

// decoder -> input -> bytes produced per second.
std::map<std::string, std::map<int, double>>& Rates() {
  static std::map<std::string, std::map<int, double>> rates;
  return rates;
}

void Check(benchmark::State& state, const Bytes& expected, const Bytes& out, size_t count) {
  if (count != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin()))
    state.SkipWithError("decoded bytes differ from the script");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(expected.size()));
}

// As the first file of a run (no context), the way a caller unpacks one MES file.
void BM_LibraryUnpack(benchmark::State& state) {
  const Input& input = GetInput(static_cast<int>(state.range(0)));
  Bytes out(MES_SCRIPT_LIMIT);
  size_t count = 0;
  for (auto _ : state) {
    if (mes_unpack(nullptr, input.mes.data(), input.mes.size(), out.data(), out.size(), &count) !=
        MES_OK) {
      state.SkipWithError("mes_unpack failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Check(state, input.script, out, count);
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Input& input = GetInput(static_cast<int>(state.range(0)));
  Bytes out(MES_SCRIPT_LIMIT);
  size_t count = 0;
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(out.size());
    uncompress(out.data(), &length, input.zlib.data(), static_cast<uLong>(input.zlib.size()));
    count = length;
    benchmark::DoNotOptimize(out.data());
  }
  Check(state, input.script, out, count);
}

BENCHMARK(BM_LibraryUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void PrintSummary() {
  auto& rates = Rates();
  std::printf("\n%-8s %10s %10s %10s %14s %12s %12s\n", "input", "script", "mes", "zlib -9",
              "mes_unpack", "uncompress", "ratio");
  for (int which : {0, 1}) {
    const Input& input = GetInput(which);
    const double library = rates["library"][which];
    const double zlib = rates["zlib"][which];
    std::printf("%-8s %10zu %10zu %10zu %10.1fMB/s %8.1fMB/s %11.2fx\n", InputName(which),
                input.script.size(), input.mes.size(), input.zlib.size(), library / 1e6, zlib / 1e6,
                zlib > 0 ? library / zlib : 0.0);
  }
}

void Take(const std::string& name, double seconds, bool median) {
  const char* decoder = name.find("Library") != std::string::npos ? "library" : "zlib";
  const int which = name.find("/1") != std::string::npos ? 1 : 0;
  double& rate = Rates()[decoder][which];
  if (median || rate == 0) rate = static_cast<double>(GetInput(which).script.size()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, Take, PrintSummary);
}
