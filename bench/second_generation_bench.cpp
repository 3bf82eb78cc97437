// Packing speed of the second-generation packer with the reference window scan and with the fast
// match finder, next to zlib's compress2 at level 9, on a 100,000-byte English-like text and a
// 100,000-byte script-like binary (fixed seeds). After the run it prints the packed sizes and the
// speed ratios fast/reference and fast/zlib for each input (from the medians when run with
// --benchmark_repetitions, which also reports each benchmark's fastest repetition as `_min`).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_match_finder.h"
#include "support/inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kInputSize = 100000;

const Bytes& Input(int which) {
  static const Bytes text = mes::testing::EnglishLikeText(kInputSize, 2024);
  static const Bytes script = mes::testing::ScriptLikeBinary(kInputSize, 2024);
  return which == 0 ? text : script;
}

const char* InputName(int which) {
  return which == 0 ? "text" : "script";
}

struct Result {
  double bytes_per_second = 0;
  size_t packed_size = 0;
};

// name of coder -> input -> result, filled as the benchmarks run.
std::map<std::string, std::map<int, Result>>& Results() {
  static std::map<std::string, std::map<int, Result>> results;
  return results;
}

void Record(benchmark::State& state, const char* coder, int which, size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Input(which).size()));
  state.counters["packed"] = static_cast<double>(packed);
  Results()[coder][which].packed_size = packed;
}

template <typename Finder>
void PackWith(benchmark::State& state, const char* coder) {
  const int which = static_cast<int>(state.range(0));
  const Bytes& in = Input(which);
  static const std::unique_ptr<mes::second_generation::PackerState> packer =
      std::make_unique<mes::second_generation::PackerState>();
  static const std::unique_ptr<Finder> finder = std::make_unique<Finder>();
  Bytes out(mes::MaxPackedSize(in.size()));
  size_t packed = 0;
  for (auto _ : state) {
    const mes::CodeResult result = mes::second_generation::PackBuffer(*packer, *finder, in, out);
    packed = result.count;
    benchmark::DoNotOptimize(out.data());
  }
  Record(state, coder, which, packed);
}

void BM_PackReference(benchmark::State& state) {
  PackWith<mes::second_generation::ReferenceMatchFinder>(state, "reference");
}
void BM_PackFast(benchmark::State& state) {
  PackWith<mes::second_generation::FastMatchFinder>(state, "fast");
}

void BM_Zlib9(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Bytes& in = Input(which);
  Bytes out(compressBound(static_cast<uLong>(in.size())));
  size_t packed = 0;
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, in.data(), static_cast<uLong>(in.size()), 9);
    packed = length;
    benchmark::DoNotOptimize(out.data());
  }
  Record(state, "zlib -9", which, packed);
}

// The fastest repetition, next to the median: steadier on a machine shared with other work.
double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_PackReference)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PackFast)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Zlib9)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

// Keeps the rate of every benchmark (bytes per second of wall-clock time) for the summary.
void PrintSummary() {
  auto& results = Results();
  std::printf("\n%-8s %-10s %12s %10s\n", "input", "coder", "MB/s", "packed");
  for (int which : {0, 1}) {
    for (const char* coder : {"reference", "fast", "zlib -9"}) {
      const Result& r = results[coder][which];
      std::printf("%-8s %-10s %12.2f %10zu\n", InputName(which), coder, r.bytes_per_second / 1e6,
                  r.packed_size);
    }
  }
  std::printf("\n");
  for (int which : {0, 1}) {
    const double fast = results["fast"][which].bytes_per_second;
    const double reference = results["reference"][which].bytes_per_second;
    const double zlib = results["zlib -9"][which].bytes_per_second;
    std::printf("%-8s fast/reference %8.1fx   fast/zlib -9 %6.2fx\n", InputName(which),
                reference > 0 ? fast / reference : 0.0, zlib > 0 ? fast / zlib : 0.0);
  }
}

// Keeps each coder's rate on each input for the summary.
void Take(const std::string& name, double seconds, bool median) {
  const char* coder = name.find("Reference") != std::string::npos ? "reference"
                      : name.find("Fast") != std::string::npos    ? "fast"
                                                                  : "zlib -9";
  const int which = name.find("/1") != std::string::npos ? 1 : 0;
  const double rate = static_cast<double>(Input(which).size()) / seconds;
  Result& result = Results()[coder][which];
  if (median || result.bytes_per_second == 0) result.bytes_per_second = rate;
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, Take, PrintSummary);
}
