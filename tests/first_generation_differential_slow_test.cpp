// A larger randomized run of the check that the fast MatchFinder of the first-generation packer
// writes the same MES bytes as the reference scan: runs of one to five files drawn from several
// generators, packed with both finders (ring carried over between the files of a run) and
// unpacked in one unpacker run; the same runs go through the split packer in 2 to 12 pieces, which
// must write what the fast finder writes on one thread. Bounded by a wall-clock budget: 60 seconds,
// or the number of seconds in MES_SLOW_SECONDS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/inputs.h"
#include "support/same_pack.h"
#include "support/same_split.h"

namespace mes::first_generation {
namespace {

using File = std::vector<uint8_t>;
using mes::testing::Rng;

// One file from a randomly chosen generator; the size favours files of a few thousand bytes,
// which reach past the ring size, with some long and some tiny ones.
File RandomFile(Rng& rng) {
  static constexpr size_t kSizes[] = {0, 1, 2, 3, 17, 100, 1000, 4095, 4096, 4097, 6000, 9000};
  size_t n = rng.Below(4) == 0 ? kSizes[rng.Below(12)] : 1 + rng.Below(12000);
  if (rng.Below(40) == 0) n = 65535 - rng.Below(2) * rng.Below(30000);
  const uint32_t seed = rng.Next();
  switch (rng.Below(8)) {
    case 0:
      return mes::testing::RandomBytes(n, seed, 1 + rng.Below(rng.Below(2) == 0 ? 4 : 256));
    case 1:
      return mes::testing::EnglishLikeText(n, seed);
    case 2:
      return mes::testing::ScriptLikeBinary(n, seed);
    case 3: {  // runs of a byte and of a pair, over a small alphabet
      Rng local(seed);
      const uint32_t alphabet = 1 + local.Below(4);
      const uint32_t longest = 1 + local.Below(local.Below(2) == 0 ? 8 : 400);
      return mes::testing::ByteAndPairRuns(n, local.Next(), alphabet, longest);
    }
    case 4: {  // a block repeated with changes
      Rng local(seed);
      const size_t block = 1 + local.Below(local.Below(2) == 0 ? 64 : 5000);
      const File pattern = mes::testing::RandomBytes(block, seed ^ 1, 1 + local.Below(256));
      return mes::testing::RepeatedPattern(n, pattern, local.Next(), local.Below(50), 4);
    }
    case 5: {  // period 4095 or 4096, sometimes with zeros around ring position 0
      Rng local(seed);
      const size_t period = 4095 + local.Below(2);
      File out = mes::testing::RepeatedPattern(
          n, mes::testing::RandomBytes(period, seed ^ 2, 1 + local.Below(256)), 0, 0, 1);
      const size_t from = 4095 - local.Below(3);
      const size_t zeros = local.Below(2) == 0 ? 0 : local.Below(400);
      for (size_t i = from; i < n && i < from + zeros; ++i)
        out[i] = 0;
      return out;
    }
    case 6: {  // long runs of zeros among other bytes
      Rng local(seed);
      File out;
      while (out.size() < n) {
        const uint32_t length = 1 + local.Below(600);
        const uint8_t byte = local.Below(2) == 0 ? 0 : static_cast<uint8_t>(local.Next());
        out.insert(out.end(), length, byte);
      }
      out.resize(n);
      return out;
    }
    default: {  // a text with pieces of earlier files' kinds spliced in
      File out = mes::testing::EnglishLikeText(n, seed);
      Rng local(seed);
      for (size_t i = 0; i + 300 < n; i += 1 + local.Below(2000)) {
        const uint32_t length = local.Below(300);
        for (uint32_t k = 0; k < length; ++k)
          out[i + k] = static_cast<uint8_t>(local.Below(3));
      }
      return out;
    }
  }
}

TEST(FirstGenerationFastFinderSlow, RandomizedRunsWithinTheTimeBudget) {
  const mes::testing::SlowBudget budget;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint32_t runs = 0;
  mes::testing::FirstGenerationSameSplit split;
  for (uint32_t run_seed = 1; budget.Left(); ++run_seed, ++runs) {
    Rng rng(run_seed * 2654435761u);
    mes::testing::FirstGenerationSamePack same;
    split.Restart();
    const uint32_t pieces = 2 + run_seed % 11;
    const uint32_t count = 1 + rng.Below(5);
    for (uint32_t f = 0; f < count && budget.Left(); ++f) {
      const File file = RandomFile(rng);
      const std::string failure = same.Next(file);
      ASSERT_EQ(failure, "") << "run seed " << run_seed;
      ASSERT_EQ(split.Next(file, pieces), "") << "run seed " << run_seed;
      ++files;
      bytes += file.size();
    }
  }
  std::printf("checked %llu files (%llu bytes) in %u runs in %.1f s\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes), runs,
              budget.Spent());
  RecordProperty("files_checked", std::to_string(files));
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace mes::first_generation
