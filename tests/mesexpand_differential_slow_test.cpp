// The fast unpacker against the reference until the time budget is spent: long runs of random
// streams of every kind (packed scripts, damaged ones, random bytes, random token mixes) in one
// run, so the ring carries over, decoded into spans of random capacity now and then.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "inputs.h"
#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "mesexpand_streams.h"

namespace mes::mesexpand {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::Rng;

TEST(UnpackerDifferentialSlow, MixedStreamsUntilTheBudgetIsSpent) {
  const double budget = mes::testing::SlowBudgetSeconds();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto packer = std::make_unique<mescomp2::PackerState>();
  auto finder = std::make_unique<mescomp2::FastMatchFinder>();
  auto pair = mes::testing::MakeUnpackerPair();
  Rng rng(20261222);
  Bytes packed(MaxPackedSize(kScriptLimit) + 1);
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
          const CodeResult result = mescomp2::PackBuffer(*packer, *finder, script, packed);
          in.assign(packed.begin(), packed.begin() + result.count);
          if (rng.Below(2) == 0) in = mes::testing::Damaged(in, rng);
          break;
        }
      }
      const size_t capacity = rng.Below(4) == 0 ? rng.Below(kScriptLimit + 1) : kScriptLimit;
      ASSERT_EQ(pair->Unpack(in, capacity), "")
          << "stream " << streams << ": " << in.size() << " bytes into " << capacity;
    }
  } while (elapsed() < budget);
  RecordProperty("streams", static_cast<int>(streams));
}

}  // namespace
}  // namespace mes::mesexpand
