// What the check before commit costs: each packer over a batch of 1,000 generated scripts of about
// 30 KB (English-like text and script-like binary in turn), one run per iteration with fresh
// state, as the program does it: pack a file with the fast finder, then unpack the result in
// memory and compare. Packing and checking are timed separately, file by file, in the same run.
// After the run: seconds per batch of each (medians over the iterations) and the check's cost as
// a share of the packing time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/unpack/unpack_check.h"
#include "support/inputs.h"

namespace {

using Clock = std::chrono::steady_clock;
using mes::unpack::CheckRing;
using mes::unpack::UnpackCheck;

const std::vector<std::vector<uint8_t>>& Batch() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < 1000; ++i) {
      const size_t size = 28000 + (i * 37) % 4000;
      out.push_back(i % 2 == 0 ? mes::testing::EnglishLikeText(size, 1000 + i)
                               : mes::testing::ScriptLikeBinary(size, 1000 + i));
    }
    return out;
  }();
  return files;
}

struct Times {
  std::vector<double> pack;
  std::vector<double> check;
};

std::map<std::string, Times> times;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename State, typename Finder, typename PackFunction>
void BM_Batch(benchmark::State& state, const char* name, CheckRing ring, uint32_t out_capacity,
              PackFunction pack) {
  const auto& files = Batch();
  std::vector<uint8_t> out(out_capacity);
  Times& t = times[name];
  for (auto _ : state) {
    state.PauseTiming();
    auto packer = std::make_unique<State>();
    auto finder = std::make_unique<Finder>();
    auto check = std::make_unique<UnpackCheck>(ring);
    state.ResumeTiming();
    double pack_seconds = 0;
    double check_seconds = 0;
    for (const auto& file : files) {
      const auto start = Clock::now();
      const mes::CodeResult result = pack(*packer, *finder, file, out);
      const auto packed = Clock::now();
      const bool same = check->Verify(file, std::span<const uint8_t>(out.data(), result.count));
      const auto checked = Clock::now();
      if (result.overflow || !same) {
        state.SkipWithError("a packed file does not unpack to its script");
        return;
      }
      pack_seconds += std::chrono::duration<double>(packed - start).count();
      check_seconds += std::chrono::duration<double>(checked - packed).count();
    }
    t.pack.push_back(pack_seconds);
    t.check.push_back(check_seconds);
  }
  state.SetLabel(name);
}

void BM_SecondGenerationBatch(benchmark::State& state) {
  BM_Batch<mes::second_generation::PackerState, mes::second_generation::FastMatchFinder>(
      state, "mescomp2", CheckRing::kClearedPerFile, mes::kPackedLimit,
      [](auto& packer, auto& finder, const auto& in, auto& out) {
        return mes::second_generation::PackBuffer(packer, finder, in, out);
      });
}

void BM_FirstGenerationBatch(benchmark::State& state) {
  BM_Batch<mes::first_generation::PackerState, mes::first_generation::FastMatchFinder>(
      state, "mescomp", CheckRing::kCarriedOver, mes::kFirstGenerationLimit,
      [](auto& packer, auto& finder, const auto& in, auto& out) {
        return mes::first_generation::PackBuffer(packer, finder, in, out);
      });
}

BENCHMARK(BM_SecondGenerationBatch)->Unit(benchmark::kMillisecond)->MinTime(4);
BENCHMARK(BM_FirstGenerationBatch)->Unit(benchmark::kMillisecond)->MinTime(4);

void PrintSummary() {
  std::printf("\n%-10s %8s %14s %14s %12s\n", "packer", "batches", "pack s/batch", "check s/batch",
              "check/pack");
  for (const auto& [name, t] : times) {
    if (t.pack.empty()) continue;
    const double pack = Median(t.pack);
    const double check = Median(t.check);
    std::printf("%-10s %8zu %14.3f %14.3f %11.1f%%\n", name.c_str(), t.pack.size(), pack, check,
                100 * check / pack);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, {}, PrintSummary);
}
