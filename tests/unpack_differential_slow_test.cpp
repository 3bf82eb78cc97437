// The fast unpacker against the reference until the time budget is spent: long runs of random
// streams of every kind (packed scripts, damaged ones, random bytes, random token mixes) in one
// run, so the ring carries over, decoded into spans of random capacity now and then.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/second_generation/fast_match_finder.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/same_unpack.h"

namespace mes::unpack {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::Rng;

TEST(UnpackerDifferentialSlow, MixedStreamsUntilTheBudgetIsSpent) {
  const mes::testing::SlowBudget budget;
  mes::testing::Packer<second_generation::PackerState, second_generation::FastMatchFinder> packer;
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  Rng rng(20261222);
  uint64_t streams = 0;
  do {
    for (int i = 0; i < 50; ++i, ++streams) {
      const uint32_t seed = rng.Next();
      const size_t size = rng.Below(8) == 0 ? rng.Below(100001) : rng.Below(6000);
      Bytes in;
      switch (rng.Below(5)) {
        case 0:
          in = mes::testing::RandomBytes(size, seed, rng.Below(2) == 0 ? 256 : 1 + rng.Below(8));
          break;
        case 1:
          in = mes::testing::TokenSoup(rng, size);
          break;
        default: {
          const Bytes script = rng.Below(2) == 0 ? mes::testing::EnglishLikeText(size, seed)
                                                 : mes::testing::ScriptLikeBinary(size, seed);
          in = packer.Pack(script);
          if (rng.Below(2) == 0) in = mes::testing::Damaged(in, rng);
          break;
        }
      }
      const size_t capacity = rng.Below(4) == 0 ? rng.Below(kScriptLimit + 1) : kScriptLimit;
      ASSERT_EQ(same->Next(in, capacity), "")
          << "stream " << streams << ": " << in.size() << " bytes into " << capacity;
    }
  } while (budget.Left());
  std::printf("checked %llu streams in %.1f s\n", static_cast<unsigned long long>(streams),
              budget.Spent());
  RecordProperty("streams", std::to_string(streams));
}

}  // namespace
}  // namespace mes::unpack
