// The smallest-stream packer (--best) against the default mode (the indexed finder and the greedy
// packing loop) and zlib's compress2 at level 9, on three corpora in one run: a 100,000-byte
// English-like text, a 100,000-byte script-like binary, and a folder of 60 small scripts (200 to
// 4,000 bytes, text and script-like in turn), each packed as its own file. After the run it prints
// the sizes of every coder, the smallest self-contained stream worked out from a plain scan of
// every source (so --best's distance from it is measured, not assumed), and the speed of --best
// against the default mode (from the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mescomp2/best_packer.h"
#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "support/inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Folder = std::vector<Bytes>;

constexpr int kCorpora = 3;
const char* const kCorpusNames[kCorpora] = {"text", "script", "small"};

const Folder& Corpus(int which) {
  static const Folder corpora[kCorpora] = {
      {mes::testing::EnglishLikeText(100000, 2024)},
      {mes::testing::ScriptLikeBinary(100000, 2024)},
      [] {
        Folder folder;
        for (uint32_t k = 0; k < 60; ++k) {
          const uint32_t size = 200 + (k * 2654435761u) % 3801;
          folder.push_back(k % 2 ? mes::testing::EnglishLikeText(size, 500 + k)
                                 : mes::testing::ScriptLikeBinary(size, 500 + k));
        }
        return folder;
      }(),
  };
  return corpora[which];
}

size_t CorpusBytes(int which) {
  size_t total = 0;
  for (const Bytes& file : Corpus(which))
    total += file.size();
  return total;
}

struct Result {
  double seconds = 0;  // per pass over the corpus
  size_t packed = 0;   // total size of the corpus's MES files
};

std::map<std::string, std::map<int, Result>>& Results() {
  static std::map<std::string, std::map<int, Result>> results;
  return results;
}

// Packs every file of the corpus with `pack(file, out)`, which returns the packed size.
template <typename Pack>
void PackCorpus(benchmark::State& state, const char* coder, Pack pack) {
  const int which = static_cast<int>(state.range(0));
  const Folder& folder = Corpus(which);
  Bytes out(compressBound(200000));
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const Bytes& file : folder)
      packed += pack(file, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(CorpusBytes(which)));
  state.counters["packed"] = static_cast<double>(packed);
  Results()[coder][which].packed = packed;
}

void BM_Default(benchmark::State& state) {
  static const auto packer = std::make_unique<mes::mescomp2::PackerState>();
  static const auto finder = std::make_unique<mes::mescomp2::FastMatchFinder>();
  PackCorpus(state, "default", [](const Bytes& in, Bytes& out) {
    return mes::mescomp2::PackBuffer(*packer, *finder, in, out).count;
  });
}

void BM_Best(benchmark::State& state) {
  static const auto packer = std::make_unique<mes::mescomp2::BestPackerState>();
  PackCorpus(state, "--best", [](const Bytes& in, Bytes& out) {
    return mes::mescomp2::PackBest(*packer, in, out).count;
  });
}

void BM_Zlib9(benchmark::State& state) {
  PackCorpus(state, "zlib -9", [](const Bytes& in, Bytes& out) {
    uLongf length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, in.data(), static_cast<uLong>(in.size()), 9);
    return static_cast<uint32_t>(length);
  });
}

BENCHMARK(BM_Default)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Best)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib9)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      const std::string name = run.benchmark_name();
      const char* coder = name.find("Default") != std::string::npos ? "default"
                          : name.find("Best") != std::string::npos  ? "--best"
                                                                    : "zlib -9";
      const int which = name[name.find('/') + 1] - '0';
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      Result& result = Results()[coder][which];
      if (median || result.seconds == 0) result.seconds = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Total size of the smallest self-contained streams of the corpus: the shortest path over the
// table of a plain scan of every source.
size_t SmallestStreams(int which) {
  static const auto packer = std::make_unique<mes::mescomp2::BestPackerState>();
  Bytes out(compressBound(200000));
  size_t total = 0;
  for (const Bytes& file : Corpus(which)) {
    mes::mescomp2::ReferenceUsableMatches(file, packer->Matches());
    total += mes::mescomp2::WriteShortestPath(*packer, file, out).count;
  }
  return total;
}

void PrintSummary() {
  auto& results = Results();
  std::printf("\n%-7s %9s %9s %9s %9s %9s %12s %12s %12s %12s\n", "corpus", "bytes", "default",
              "--best", "smallest", "zlib -9", "best/small", "default MB/s", "--best MB/s",
              "best/default");
  for (int which = 0; which < kCorpora; ++which) {
    const double bytes = static_cast<double>(CorpusBytes(which));
    const Result& fast = results["default"][which];
    const Result& best = results["--best"][which];
    const size_t smallest = SmallestStreams(which);
    const double fast_rate = fast.seconds > 0 ? bytes / fast.seconds / 1e6 : 0;
    const double best_rate = best.seconds > 0 ? bytes / best.seconds / 1e6 : 0;
    std::printf("%-7s %9.0f %9zu %9zu %9zu %9zu %12.5f %12.1f %12.1f %12.2f\n", kCorpusNames[which],
                bytes, fast.packed, best.packed, smallest, results["zlib -9"][which].packed,
                static_cast<double>(best.packed) / static_cast<double>(smallest), fast_rate,
                best_rate, fast_rate > 0 ? best_rate / fast_rate : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
