// A longer randomized run of the comparison between the reference window scan and the fast match
// finder, and between the fast finder on one thread and the split packer in 2 to 12 pieces: inputs
// made of random segments (random bytes over small and large alphabets, text, script-like records,
// runs, two-byte runs, and copies from distances around the window size, from ring position 0 and
// of 256 bytes and more), packed both ways and unpacked until the time budget is spent.
// MES_SLOW_SECONDS sets the budget (default 60 seconds); the number of inputs is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/inputs.h"
#include "support/same_pack.h"
#include "support/same_split.h"

namespace mes::second_generation {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::Rng;

// One input of random segments, between 1 and `max_size` bytes (usually past 4096).
Bytes MixedInput(Rng& rng, uint32_t max_size) {
  const uint32_t size =
      rng.Below(8) == 0 ? 1 + rng.Below(max_size) : 4096 + rng.Below(max_size - 4095);
  const Bytes text = mes::testing::EnglishLikeText(size, rng.Next());
  const Bytes script = mes::testing::ScriptLikeBinary(size, rng.Next());
  const uint32_t alphabet = std::vector<uint32_t>{2, 3, 4, 16, 256}[rng.Below(5)];
  Bytes out;
  const auto slice = [&](const Bytes& from, uint32_t len) {
    const uint32_t n = std::min(len, size);
    const uint32_t at = rng.Below(size - n + 1);
    out.insert(out.end(), from.begin() + at, from.begin() + at + n);
  };
  while (out.size() < size) {
    const uint32_t len = rng.Below(6) == 0 ? 200 + rng.Below(500) : 1 + rng.Below(60);
    switch (rng.Below(9)) {
      case 0:
        mes::testing::AppendRandom(out, rng, len, alphabet);
        break;
      case 1:
        slice(text, len);
        break;
      case 2:
        slice(script, len);
        break;
      case 3:
        out.insert(out.end(), len, static_cast<uint8_t>(rng.Below(alphabet)));
        break;
      case 4: {
        const uint8_t a = static_cast<uint8_t>(rng.Below(alphabet));
        const uint8_t b = static_cast<uint8_t>(rng.Below(alphabet));
        mes::testing::AppendPairRun(out, a, b, len);
        break;
      }
      default: {
        if (out.empty()) break;
        // A copy from a distance near the window size, from an index at ring position 0 (give or
        // take a few bytes), or from anywhere.
        uint64_t from;
        const uint32_t how = rng.Below(3);
        if (how == 0) {
          from = out.size() + 4 - std::min<uint64_t>(out.size(), 4090 + rng.Below(12));
        } else if (how == 1 && out.size() > 4100) {
          from = (out.size() - 1 - rng.Below(4096)) / 4096 * 4096 + 4095 - 3 + rng.Below(7);
        } else {
          from =
              out.size() - 1 - rng.Below(static_cast<uint32_t>(std::min<size_t>(out.size(), 4200)));
        }
        mes::testing::AppendCopy(out, std::min<uint64_t>(from, out.size() - 1), len);
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

TEST(DifferentialSlow, MixedInputsUntilTheBudgetIsSpent) {
  const mes::testing::SlowBudget budget;
  // One run for all inputs: the ring carries over, which the streams must not notice.
  mes::testing::SecondGenerationSamePack<> same;
  mes::testing::SecondGenerationSameSplit split;
  uint64_t inputs = 0;
  uint64_t bytes = 0;
  for (uint32_t seed = 1; budget.Left(); ++seed) {
    Rng rng(seed);
    const Bytes in = MixedInput(rng, seed % 16 == 0 ? 105004 : 24000);
    const std::string failure = same.Next(in);
    ASSERT_EQ(failure, "") << "seed " << seed;
    ASSERT_EQ(split.Next(in, 2 + seed % 11), "") << "seed " << seed;
    ++inputs;
    bytes += in.size();
  }
  std::printf("checked %llu inputs, %llu bytes, in %.1f s\n",
              static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(bytes),
              budget.Spent());
  RecordProperty("inputs", std::to_string(inputs));
}

}  // namespace
}  // namespace mes::second_generation
