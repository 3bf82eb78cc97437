// Packing a batch of scripts in memory with the parse of each file split across threads, against
// the same packer on one thread. The batch is that of batch.sh (gen_scripts' generators and seed:
// COUNT scripts of SIZE bytes give or take an eighth, text and script-like binary in turn). Every
// way must write the same bytes; the program prints the median seconds of each way over the
// repetitions (taken in turn) and its speed against one thread.
//
//   split_bench [COUNT [SIZE [REPS]]]      (defaults 1000, 30000, 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "lib/second_generation/split_packer.h"
#include "support/inputs.h"
#include "threads/worker_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mes::second_generation::PackerState;
using mes::second_generation::SplitPackerState;

std::vector<Bytes> Scripts(long count, long size) {
  mes::testing::Rng rng(20261222);
  std::vector<Bytes> scripts;
  for (long i = 0; i < count; ++i) {
    const uint32_t spread = static_cast<uint32_t>(size / 4);
    const size_t n = static_cast<size_t>(size - size / 8 + rng.Below(spread + 1));
    const uint32_t seed = 1000 + static_cast<uint32_t>(i);
    scripts.push_back(i % 2 == 0 ? mes::testing::EnglishLikeText(n, seed)
                                 : mes::testing::ScriptLikeBinary(n, seed));
  }
  return scripts;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000;
  const long size = argc > 2 ? std::atol(argv[2]) : 30000;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 7;
  if (count < 1 || size < 8 || size > 100000 || reps < 1) {
    std::fprintf(stderr, "usage: split_bench [COUNT [SIZE (8 to 100000) [REPS]]]\n");
    return 2;
  }
  const std::vector<Bytes> scripts = Scripts(count, size);
  const auto packer = std::make_unique<PackerState>();
  const auto split = std::make_unique<SplitPackerState>();
  const uint32_t most =
      std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, mes::WorkerPool::kMaxWorkers);
  mes::WorkerPool pool(most);
  std::vector<uint32_t> ways;  // parts; 0 is PackBuffer on this thread
  ways.push_back(0);
  for (uint32_t parts = 2; parts < most; parts *= 2)
    ways.push_back(parts);
  if (most > 1) ways.push_back(most);

  std::vector<Bytes> expected(scripts.size());
  std::vector<std::vector<double>> seconds(ways.size());
  Bytes out(mes::MaxPackedSize(100000) + 1);
  for (int rep = 0; rep < reps; ++rep) {
    for (size_t w = 0; w < ways.size(); ++w) {
      const uint32_t parts = ways[w];
      const auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < scripts.size(); ++i) {
        const mes::CodeResult result =
            parts == 0 ? mes::second_generation::PackBuffer(*packer, split->pieces[0].parser.finder,
                                                            scripts[i], out)
                       : (pool.Limit(parts), mes::second_generation::PackSplit(
                                                 *packer, *split, pool, scripts[i], out));
        Bytes& want = expected[i];
        if (rep == 0 && w == 0) {
          want.assign(out.begin(), out.begin() + result.count);
        } else if (want.size() != result.count ||
                   !std::equal(want.begin(), want.end(), out.begin())) {
          std::fprintf(stderr, "split_bench: script %zu packs differently in %u parts\n", i, parts);
          return 1;
        }
      }
      seconds[w].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const double one = Median(seconds[0]);
  std::printf("%ld scripts of about %ld bytes, medians of %d, %u hardware threads\n", count, size,
              reps, std::max(1u, std::thread::hardware_concurrency()));
  for (size_t w = 0; w < ways.size(); ++w) {
    const double median = Median(seconds[w]);
    if (ways[w] == 0) {
      std::printf("one thread (PackBuffer)  %8.1f ms  1.00x\n", median * 1000);
    } else {
      std::printf("split in up to %2u parts  %8.1f ms  %.2fx\n", ways[w], median * 1000,
                  one / median);
    }
  }
  return 0;
}
