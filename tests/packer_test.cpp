// The packers that the programs and the C interface run, over a run of files: with their pieces in
// the packer and on one thread (a C context), had as zero pages and split across a pool (a
// program), and had as zero pages on one thread (a program's worker). Every way must write the
// bytes of the packing loop with the fast finder and leave its ring, and every result must pass
// the check, also where a file packed whole follows one that was split, whose joins must then not
// be used. A stream that does not unpack to its file fails the check, split or whole.
//
// The pool is a runner that takes the pieces one after another, the last first, so that a piece
// that read what another had not yet written shows; the threads of a WorkerPool run them at once in
// the last case.
#include "lib/first_generation/packer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/packer.h"
#include "lib/stream/format.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/same_split.h"
#include "threads/worker_pool.h"

namespace mes {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::BackwardRunner;

// Files on both sides of what a split takes (more than the window, at least 2048 bytes a piece),
// up to the largest: text, whose parses meet again at once, and binary with long copies.
std::vector<Bytes> RunOfFiles(uint32_t largest) {
  return {Bytes(),
          Bytes{'a'},
          testing::EnglishLikeText(300, 1),
          testing::EnglishLikeText(kRingSize, 2),
          testing::EnglishLikeText(kRingSize + 1, 3),
          testing::ScriptLikeBinary(9000, 4),
          testing::EnglishLikeText(700, 5),
          testing::ScriptLikeBinary(40000, 6),
          testing::EnglishLikeText(largest, 7),
          testing::EnglishLikeText(5000, 8)};
}

// Room for the largest stream of a file and the 4 bytes past it that a stream written piece by
// piece needs (with less, a split file's tokens are joined on this thread and written in order).
size_t Room(std::span<const uint8_t> file) {
  return MaxPackedSize(file.size()) + 4;
}

// What a packer made of one file.
struct Packed {
  Bytes bytes;
  bool overflow = false;
  bool verified = false;
};

template <typename Packer, typename Pool>
Packed PackAndVerify(Packer& packer, std::span<const uint8_t> file, Pool* pool, bool best = false) {
  Packed packed;
  packed.bytes.resize(Room(file));
  CodeResult result;
  if constexpr (requires { packer.PackBest(file, packed.bytes); }) {
    result = best ? packer.PackBest(file, packed.bytes) : packer.Pack(file, packed.bytes, pool);
  } else {
    result = packer.Pack(file, packed.bytes, pool);
  }
  packed.overflow = result.overflow;
  packed.bytes.resize(result.count);
  packed.verified = packer.Verify(file, packed.bytes, pool);
  return packed;
}

// The packers of one generation side by side over the same run of files.
template <typename Generation>
void ExpectEveryWayPacksAlike() {
  using Whole = typename Generation::Whole;
  using ZeroPage = typename Generation::ZeroPage;
  testing::Packer<typename Generation::State, typename Generation::Finder> plain;
  const auto whole = std::make_unique<Whole>();
  const auto split = std::make_unique<ZeroPage>();
  const auto one_thread = std::make_unique<ZeroPage>();
  ASSERT_TRUE(Generation::Ready(*split) && Generation::Ready(*one_thread));
  BackwardRunner pool{.count = 4};
  BackwardRunner* const no_pool = nullptr;
  for (const Bytes& file : RunOfFiles(Generation::kLargest)) {
    SCOPED_TRACE(std::to_string(file.size()) + " bytes");
    const Bytes want = plain.Pack(file);
    for (const Packed& got :
         {PackAndVerify(*whole, file, no_pool), PackAndVerify(*split, file, &pool),
          PackAndVerify(*one_thread, file, no_pool)}) {
      EXPECT_FALSE(got.overflow);
      EXPECT_TRUE(got.bytes == want);
      EXPECT_TRUE(got.verified);
    }
    if constexpr (Generation::kCarriesRing) {
      EXPECT_EQ(whole->ring().bytes, plain.state().ring.bytes);
      EXPECT_EQ(split->ring().bytes, plain.state().ring.bytes);
      EXPECT_EQ(one_thread->ring().bytes, plain.state().ring.bytes);
    }
  }
}

// The two generations as the test above takes them. The second generation's streams are
// self-contained: its packers are compared by their bytes alone.
struct SecondGeneration {
  using State = second_generation::PackerState;
  using Finder = second_generation::FastMatchFinder;
  using Whole = second_generation::Packer<second_generation::WholeMemory>;
  using ZeroPage = second_generation::Packer<second_generation::ZeroPageMemory>;
  static constexpr uint32_t kLargest = kScriptLimit;
  static constexpr bool kCarriesRing = false;
  static bool Ready(ZeroPage& packer) { return packer.Ready(false) && packer.Ready(true); }
};
struct FirstGeneration {
  using State = first_generation::PackerState;
  using Finder = first_generation::FastMatchFinder;
  using Whole = first_generation::Packer<first_generation::WholeMemory>;
  using ZeroPage = first_generation::Packer<first_generation::ZeroPageMemory>;
  static constexpr uint32_t kLargest = kFirstGenerationLimit;
  static constexpr bool kCarriesRing = true;
  static bool Ready(ZeroPage& packer) { return packer.Ready(); }
};

TEST(Packer, SecondGenerationPacksAlikeWholeSplitAndOnOneThread) {
  ExpectEveryWayPacksAlike<SecondGeneration>();
}

TEST(Packer, FirstGenerationPacksAlikeWholeSplitAndOnOneThreadWithItsRingInStep) {
  ExpectEveryWayPacksAlike<FirstGeneration>();
}

// The smallest stream after a split one is checked whole: the joins of the split stream are not
// its own.
TEST(Packer, SmallestStreamAfterASplitOneIsCheckedWhole) {
  const auto packer =
      std::make_unique<second_generation::Packer<second_generation::ZeroPageMemory>>();
  ASSERT_TRUE(packer->Ready(false) && packer->Ready(true));
  BackwardRunner pool{.count = 4};
  const Bytes split = testing::EnglishLikeText(30000, 11);
  const Bytes best = testing::ScriptLikeBinary(60000, 12);
  EXPECT_TRUE(PackAndVerify(*packer, split, &pool).verified);
  const Packed packed = PackAndVerify(*packer, best, &pool, true);
  EXPECT_FALSE(packed.overflow);
  EXPECT_TRUE(packed.verified);
}

// A stream changed in its first byte (the first literal's value) no longer gives its file back.
template <typename Packer, typename Pool>
bool ChangedStreamPasses(Packer& packer, std::span<const uint8_t> file, Pool* pool) {
  Bytes out(Room(file));
  out.resize(packer.Pack(file, out, pool).count);
  out[0] ^= 1;
  return packer.Verify(file, out, pool);
}

TEST(Packer, StreamThatDoesNotGiveItsFileBackFailsTheCheckSplitOrWhole) {
  BackwardRunner pool{.count = 4};
  BackwardRunner* const no_pool = nullptr;
  for (const size_t size : {size_t{700}, size_t{30000}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const Bytes file = testing::ScriptLikeBinary(size, 13);
    // A failed check ends the first generation's run: each case has a packer of its own.
    auto first = std::make_unique<first_generation::Packer<first_generation::ZeroPageMemory>>();
    auto first_split =
        std::make_unique<first_generation::Packer<first_generation::ZeroPageMemory>>();
    auto second = std::make_unique<second_generation::Packer<second_generation::ZeroPageMemory>>();
    ASSERT_TRUE(first->Ready() && first_split->Ready() && second->Ready(false));
    EXPECT_FALSE(ChangedStreamPasses(*first, file, no_pool));
    EXPECT_FALSE(ChangedStreamPasses(*first_split, file, &pool));
    EXPECT_FALSE(ChangedStreamPasses(*second, file, no_pool));
    EXPECT_FALSE(ChangedStreamPasses(*second, file, &pool));
  }
}

// A packer started from the ring that another's files left packs the next file as that one does.
TEST(Packer, FirstGenerationStartedFromAnotherRingPacksAsThatOne) {
  const auto before =
      std::make_unique<first_generation::Packer<first_generation::ZeroPageMemory>>();
  const auto after = std::make_unique<first_generation::Packer<first_generation::ZeroPageMemory>>();
  ASSERT_TRUE(before->Ready() && after->Ready());
  BackwardRunner pool{.count = 4};
  const Bytes text = testing::EnglishLikeText(8000, 14);
  const Bytes next(text.begin() + 1000, text.begin() + 7000);
  ASSERT_TRUE(PackAndVerify(*before, text, &pool).verified);
  after->StartFrom(before->ring());
  const Packed want = PackAndVerify(*before, next, &pool);
  const Packed got = PackAndVerify(*after, next, &pool);
  EXPECT_TRUE(want.verified && got.verified);
  EXPECT_TRUE(got.bytes == want.bytes);
  EXPECT_EQ(after->ring().bytes, before->ring().bytes);
}

// The pool's threads run the pieces at once: the same bytes, and the check in stretches passes.
TEST(Packer, PoolThreadsPackAsOneThread) {
  WorkerPool pool(4);
  WorkerPool* const no_pool = nullptr;
  const auto threads =
      std::make_unique<second_generation::Packer<second_generation::ZeroPageMemory>>();
  const auto alone =
      std::make_unique<second_generation::Packer<second_generation::ZeroPageMemory>>();
  const auto first_threads =
      std::make_unique<first_generation::Packer<first_generation::ZeroPageMemory>>();
  const auto first_alone =
      std::make_unique<first_generation::Packer<first_generation::ZeroPageMemory>>();
  ASSERT_TRUE(threads->Ready(false) && alone->Ready(false) && first_threads->Ready() &&
              first_alone->Ready());
  for (const Bytes& file :
       {testing::ScriptLikeBinary(50000, 15), testing::EnglishLikeText(60000, 16)}) {
    const Packed got = PackAndVerify(*threads, file, &pool);
    const Packed want = PackAndVerify(*alone, file, no_pool);
    EXPECT_TRUE(got.verified && got.bytes == want.bytes);
    const Packed first_got = PackAndVerify(*first_threads, file, &pool);
    const Packed first_want = PackAndVerify(*first_alone, file, no_pool);
    EXPECT_TRUE(first_got.verified && first_got.bytes == first_want.bytes);
  }
}

}  // namespace
}  // namespace mes
