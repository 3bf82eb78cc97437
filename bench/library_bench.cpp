// The library's unpack against zlib's uncompress: mes_unpack, called through the shared library
// libmes as a program that links it does, decodes the MES file of a 100,000-byte English-like
// text and of a 100,000-byte script-like binary (fixed seeds, packed by mes_pack), and zlib's
// uncompress decodes the same content compressed by compress2 at level 9. Rates count the bytes
// produced. After the run it prints the sizes and the ratio mes_unpack / uncompress for each input
// (from the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <mes.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_summary.h"
#include "unpack_inputs.h"

namespace {

using mes::bench::Bytes;
using mes::bench::CheckDecoded;
using mes::bench::InputName;
using mes::bench::Rates;
using mes::bench::UnpackInput;

Bytes Pack(const Bytes& script) {
  mes_pack_context* const packer = mes_pack_context_create();
  Bytes mes(mes_pack_bound(script.size()));
  size_t size = 0;
  if (packer == nullptr ||
      mes_pack(packer, script.data(), script.size(), mes.data(), mes.size(), &size) != MES_OK) {
    std::fprintf(stderr, "mes_pack failed\n");
    std::exit(1);
  }
  mes_pack_context_free(packer);
  mes.resize(size);
  return mes;
}

const UnpackInput& GetInput(int which) {
  return mes::bench::UnpackInputOf(which, Pack);
}

// As the first file of a run (no context), the way a caller unpacks one MES file.
void BM_LibraryUnpack(benchmark::State& state) {
  const UnpackInput& input = GetInput(static_cast<int>(state.range(0)));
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
  CheckDecoded(state, input.script, out, count);
}

void BM_ZlibUncompress(benchmark::State& state) {
  mes::bench::BenchmarkUncompress(state, GetInput(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_LibraryUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void PrintSummary() {
  auto& rates = Rates();
  std::printf("\n%-8s %10s %10s %10s %14s %12s %12s\n", "input", "script", "mes", "zlib -9",
              "mes_unpack", "uncompress", "ratio");
  for (int which : {0, 1}) {
    const UnpackInput& input = GetInput(which);
    const double library = rates["library"][which];
    const double zlib = rates["zlib"][which];
    std::printf("%-8s %10zu %10zu %10zu %10.1fMB/s %8.1fMB/s %11.2fx\n", InputName(which),
                input.script.size(), input.mes.size(), input.zlib.size(), library / 1e6, zlib / 1e6,
                zlib > 0 ? library / zlib : 0.0);
  }
}

void Take(const std::string& name, double seconds, bool median) {
  const char* decoder = name.find("Library") != std::string::npos ? "library" : "zlib";
  const int which = mes::bench::InputOfName(name);
  mes::bench::KeepRate(decoder, which, GetInput(which).script.size(), seconds, median);
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, Take, PrintSummary);
}
