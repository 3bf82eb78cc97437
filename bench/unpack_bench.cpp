// Unpacking speed: the fast UnpackBuffer, the bit-by-bit reference and zlib's uncompress, on the
// MES file of a 100,000-byte English-like text and of a 100,000-byte script-like binary (fixed
// seeds, packed by the second-generation fast finder; zlib compresses the same content at level 9).
// Rates count the bytes produced. After the run it prints the sizes and the ratios fast/reference
// and fast/zlib for each input (from the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_summary.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/unpack/reference_unpacker.h"
#include "lib/unpack/unpack_buffer.h"
#include "unpack_inputs.h"

namespace {

using mes::bench::Bytes;
using mes::bench::CheckDecoded;
using mes::bench::InputName;
using mes::bench::Rates;
using mes::bench::UnpackInput;

Bytes Pack(const Bytes& script) {
  auto packer = std::make_unique<mes::second_generation::PackerState>();
  auto finder = std::make_unique<mes::second_generation::FastMatchFinder>();
  Bytes mes(mes::MaxPackedSize(script.size()) + 1);
  mes.resize(mes::second_generation::PackBuffer(*packer, *finder, script, mes).count);
  return mes;
}

const UnpackInput& GetInput(int which) {
  return mes::bench::UnpackInputOf(which, Pack);
}

template <mes::CodeResult (*Unpack)(mes::unpack::UnpackerState&, std::span<const uint8_t>,
                                    std::span<uint8_t>)>
void UnpackWith(benchmark::State& state) {
  const UnpackInput& input = GetInput(static_cast<int>(state.range(0)));
  static mes::unpack::UnpackerState unpacker;
  Bytes out(mes::kScriptLimit);
  size_t count = 0;
  for (auto _ : state) {
    count = Unpack(unpacker, input.mes, out).count;
    benchmark::DoNotOptimize(out.data());
  }
  CheckDecoded(state, input.script, out, count);
}

void BM_UnpackReference(benchmark::State& state) {
  UnpackWith<mes::unpack::ReferenceUnpackBuffer>(state);
}
void BM_UnpackFast(benchmark::State& state) {
  UnpackWith<mes::unpack::UnpackBuffer>(state);
}

void BM_ZlibUncompress(benchmark::State& state) {
  mes::bench::BenchmarkUncompress(state, GetInput(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_UnpackReference)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnpackFast)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps the rate of every benchmark (bytes produced per second of wall-clock time).
void PrintSummary() {
  auto& rates = Rates();
  std::printf("\n%-8s %10s %10s %10s %12s %12s %8s\n", "input", "script", "mes", "zlib -9",
              "reference", "fast", "zlib");
  for (int which : {0, 1}) {
    const UnpackInput& input = GetInput(which);
    std::printf("%-8s %10zu %10zu %10zu %10.1fMB/s %8.1fMB/s %6.1fMB/s\n", InputName(which),
                input.script.size(), input.mes.size(), input.zlib.size(),
                rates["reference"][which] / 1e6, rates["fast"][which] / 1e6,
                rates["zlib"][which] / 1e6);
  }
  std::printf("\n");
  for (int which : {0, 1}) {
    const double fast = rates["fast"][which];
    const double reference = rates["reference"][which];
    const double zlib = rates["zlib"][which];
    std::printf("%-8s fast/reference %6.2fx   fast/zlib %5.2fx\n", InputName(which),
                reference > 0 ? fast / reference : 0.0, zlib > 0 ? fast / zlib : 0.0);
  }
}

// Keeps each decoder's rate on each input for the summary.
void Take(const std::string& name, double seconds, bool median) {
  const char* decoder = name.find("Reference") != std::string::npos ? "reference"
                        : name.find("Fast") != std::string::npos    ? "fast"
                                                                    : "zlib";
  const int which = mes::bench::InputOfName(name);
  mes::bench::KeepRate(decoder, which, GetInput(which).script.size(), seconds, median);
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, Take, PrintSummary);
}
