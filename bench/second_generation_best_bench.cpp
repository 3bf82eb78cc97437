// The smallest-stream packer (--best) against the default mode (the indexed finder and the greedy
// packing loop) and zlib's compress2 at level 9, on three corpora in one run: a 100,000-byte
// English-like text, a 100,000-byte script-like binary, and a folder of 60 small scripts (200 to
// 4,000 bytes, text and script-like in turn), each packed as its own file. Both modes are also
// timed with the check that mescomp2 makes before it writes a file (the stream unpacked in memory
// with a cleared ring and compared). After the run it prints the sizes of every coder, the
// smallest self-contained stream worked out from the reference scan of every source (so --best's
// distance from it is measured, not assumed), and the speed of --best against the default mode,
// per corpus and over all three (from the medians when run with --benchmark_repetitions; use
// --benchmark_enable_random_interleaving=true so that both modes see the same machine load).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "lib/second_generation/best_packer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_usable_matches.h"
#include "lib/unpack/unpack_check.h"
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

mes::unpack::UnpackCheck& Check() {
  static const auto check =
      std::make_unique<mes::unpack::UnpackCheck>(mes::unpack::CheckRing::kClearedPerFile);
  return *check;
}

// The default mode's packer, and with `checked` the check after it, as the program runs them.
template <bool checked>
void BM_Default(benchmark::State& state) {
  static const auto packer = std::make_unique<mes::second_generation::PackerState>();
  static const auto finder = std::make_unique<mes::second_generation::FastMatchFinder>();
  PackCorpus(state, checked ? "default+check" : "default", [](const Bytes& in, Bytes& out) {
    const uint32_t count = mes::second_generation::PackBuffer(*packer, *finder, in, out).count;
    if (checked && !Check().Verify(in, std::span<const uint8_t>(out.data(), count))) std::abort();
    return count;
  });
}

template <bool checked>
void BM_Best(benchmark::State& state) {
  static const auto packer = std::make_unique<mes::second_generation::BestPackerState>();
  PackCorpus(state, checked ? "--best+check" : "--best", [](const Bytes& in, Bytes& out) {
    const uint32_t count = mes::second_generation::PackBest(*packer, in, out).count;
    if (checked && !Check().Verify(in, std::span<const uint8_t>(out.data(), count))) std::abort();
    return count;
  });
}

void BM_Zlib9(benchmark::State& state) {
  PackCorpus(state, "zlib -9", [](const Bytes& in, Bytes& out) {
    uLongf length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, in.data(), static_cast<uLong>(in.size()), 9);
    return static_cast<uint32_t>(length);
  });
}

BENCHMARK(BM_Default<false>)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Best<false>)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Default<true>)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Best<true>)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib9)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);

// Total size of the smallest self-contained streams of the corpus: the shortest path over the
// table of the reference scan of every source.
size_t SmallestStreams(int which) {
  static const auto packer = std::make_unique<mes::second_generation::BestPackerState>();
  Bytes out(compressBound(200000));
  size_t total = 0;
  for (const Bytes& file : Corpus(which)) {
    mes::second_generation::ReferenceUsableMatches(file, packer->Matches());
    total += mes::second_generation::WriteShortestPath(*packer, file, out).count;
  }
  return total;
}

void PrintSummary() {
  auto& results = Results();
  std::printf("\n%-7s %9s %9s %9s %9s %9s %12s\n", "corpus", "bytes", "default", "--best",
              "smallest", "zlib -9", "best/small");
  for (int which = 0; which < kCorpora; ++which) {
    const size_t best = results["--best"][which].packed;
    const size_t smallest = SmallestStreams(which);
    std::printf("%-7s %9zu %9zu %9zu %9zu %9zu %12.5f\n", kCorpusNames[which], CorpusBytes(which),
                results["default"][which].packed, best, smallest, results["zlib -9"][which].packed,
                static_cast<double>(best) / static_cast<double>(smallest));
  }
  // Speed: MB/s of each mode, and --best's rate as a share of the default mode's; "all" is the
  // three corpora packed one after the other (total bytes over total time).
  std::printf("\n%-7s %13s %13s %13s %15s %15s %15s\n", "corpus", "default MB/s", "--best MB/s",
              "best/default", "default+check", "--best+check", "best/default");
  double seconds[4] = {0, 0, 0, 0};
  double total_bytes = 0;
  const char* const coders[4] = {"default", "--best", "default+check", "--best+check"};
  const auto print = [](const char* name, double bytes, const double* s) {
    double rate[4];
    for (int k = 0; k < 4; ++k)
      rate[k] = s[k] > 0 ? bytes / s[k] / 1e6 : 0;
    std::printf("%-7s %13.1f %13.1f %13.2f %15.1f %15.1f %15.2f\n", name, rate[0], rate[1],
                rate[0] > 0 ? rate[1] / rate[0] : 0.0, rate[2], rate[3],
                rate[2] > 0 ? rate[3] / rate[2] : 0.0);
  };
  for (int which = 0; which < kCorpora; ++which) {
    const double bytes = static_cast<double>(CorpusBytes(which));
    double s[4];
    for (int k = 0; k < 4; ++k) {
      s[k] = results[coders[k]][which].seconds;
      seconds[k] += s[k];
    }
    total_bytes += bytes;
    print(kCorpusNames[which], bytes, s);
  }
  print("all", total_bytes, seconds);
}

// Keeps each mode's time on each corpus for the summary.
void Take(const std::string& name, double seconds, bool median) {
  const bool checked = name.find("<true>") != std::string::npos;
  const char* coder =
      name.find("Default") != std::string::npos ? (checked ? "default+check" : "default")
      : name.find("Best") != std::string::npos  ? (checked ? "--best+check" : "--best")
                                                : "zlib -9";
  const int which = name[name.find('/') + 1] - '0';
  Result& result = Results()[coder][which];
  if (median || result.seconds == 0) result.seconds = seconds;
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, Take, PrintSummary);
}
