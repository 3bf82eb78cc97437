// The first-generation packer with the reference scan and with the fast finder, on a 65,535-byte
// English-like text and a 65,535-byte script-like binary. Each iteration packs the file as the
// first file of a run (fresh state, ring all zero). After the run: MB/s of each, the ratio
// fast / reference, and the packed sizes (the same for both finders).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/first_generation/reference_match_finder.h"
#include "support/inputs.h"

namespace {

using mes::first_generation::FastMatchFinder;
using mes::first_generation::PackerState;
using mes::first_generation::ReferenceMatchFinder;

constexpr size_t kFileSize = 65535;

const std::vector<uint8_t>& Input(int which) {
  static const std::vector<uint8_t> text = mes::testing::EnglishLikeText(kFileSize, 1);
  static const std::vector<uint8_t> binary = mes::testing::ScriptLikeBinary(kFileSize, 2);
  return which == 0 ? text : binary;
}

const char* const kInputNames[] = {"English-like text", "script-like binary"};

struct Figures {
  double megabytes_per_second = 0;
  uint32_t packed_size = 0;
};

// Keyed by input, then finder ("reference" or "fast"); the last measurement of each wins.
std::map<int, std::map<std::string, Figures>> figures;

template <typename Finder>
void BM_Pack(benchmark::State& state, const char* finder_name) {
  const int which = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& in = Input(which);
  std::vector<uint8_t> out(mes::kFirstGenerationLimit);
  uint32_t packed = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto packer = std::make_unique<PackerState>();
    auto finder = std::make_unique<Finder>();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    packed = mes::first_generation::PackBuffer(*packer, *finder, in, out).count;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.SetLabel(kInputNames[which]);
  Figures& f = figures[which][finder_name];
  f.megabytes_per_second = static_cast<double>(state.iterations() * in.size()) / seconds / 1e6;
  f.packed_size = packed;
}

void BM_PackReference(benchmark::State& state) {
  BM_Pack<ReferenceMatchFinder>(state, "reference");
}
void BM_PackFast(benchmark::State& state) {
  BM_Pack<FastMatchFinder>(state, "fast");
}

BENCHMARK(BM_PackReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PrintSummary() {
  std::printf("\n%-20s %15s %12s %15s %15s %12s\n", "input (65535 bytes)", "reference MB/s",
              "fast MB/s", "fast/reference", "reference size", "fast size");
  for (const auto& [which, by_finder] : figures) {
    const auto reference = by_finder.find("reference");
    const auto fast = by_finder.find("fast");
    if (reference == by_finder.end() || fast == by_finder.end()) continue;
    std::printf("%-20s %15.3f %12.3f %14.1fx %15u %12u\n", kInputNames[which],
                reference->second.megabytes_per_second, fast->second.megabytes_per_second,
                fast->second.megabytes_per_second / reference->second.megabytes_per_second,
                reference->second.packed_size, fast->second.packed_size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, {}, PrintSummary);
}
