// The programs' coders over the library's packers: --best where the packer has a smallest-stream
// mode, and the ring given by the frame where the packer carries one.
#include "frame/packer_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/coder.h"
#include "lib/first_generation/packer.h"
#include "lib/second_generation/packer.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"
#include "support/inputs.h"

namespace mes {
namespace {

using Bytes = std::vector<uint8_t>;
using SecondGeneration = second_generation::Packer<second_generation::ZeroPageMemory>;
using FirstGeneration = first_generation::Packer<first_generation::ZeroPageMemory>;

template <typename Packed>
Bytes Stream(Packed&& pack, size_t room) {
  Bytes out(room);
  const CodeResult result = pack(std::span<uint8_t>(out));
  EXPECT_FALSE(result.overflow);
  out.resize(result.count);
  return out;
}

TEST(PackerCoder, BestIsTheSmallestStreamModeOfASecondGenerationPacker) {
  const Bytes file = testing::EnglishLikeText(3000, 11);
  const size_t room = MaxPackedSize(file.size());
  auto library = std::make_unique<SecondGeneration>();
  ASSERT_TRUE(library->Ready(true) && library->Ready(false));
  const Bytes best =
      Stream([&](std::span<uint8_t> out) { return library->PackBest(file, out); }, room);
  const Bytes fast = Stream([&](std::span<uint8_t> out) { return library->Pack(file, out); }, room);
  ASSERT_NE(best, fast);  // the file tells the two modes apart
  for (const bool take_best : {true, false}) {
    auto coder = MakeCoder<PackerCoder<SecondGeneration>>(CoderOptions{.best = take_best});
    const Bytes coded =
        Stream([&](std::span<uint8_t> out) { return coder->Code(file, out); }, room);
    EXPECT_EQ(coded, take_best ? best : fast);
    EXPECT_TRUE(coder->Verify(file, coded));
  }
}

TEST(PackerCoder, FirstGenerationCoderPacksFromTheRingThatTheFrameGives) {
  // The ring that a file of the same bytes left: the file copies what it holds.
  const Bytes file = testing::ScriptLikeBinary(2000, 12);
  HistoryRing ring;
  StoreProduced(ring, file);
  const size_t room = MaxPackedSize(file.size());
  auto library = std::make_unique<FirstGeneration>();
  ASSERT_TRUE(library->Ready());
  library->StartFrom(ring);
  const Bytes from_ring =
      Stream([&](std::span<uint8_t> out) { return library->Pack(file, out); }, room);

  auto coder = MakeCoder<PackerCoder<FirstGeneration>>(CoderOptions{});
  const Bytes from_zero =
      Stream([&](std::span<uint8_t> out) { return coder->Code(file, out); }, room);
  EXPECT_LT(from_ring.size(), from_zero.size());
  coder->StartFrom(ring);
  const Bytes coded = Stream([&](std::span<uint8_t> out) { return coder->Code(file, out); }, room);
  EXPECT_EQ(coded, from_ring);
  EXPECT_TRUE(coder->Verify(file, coded));
}

}  // namespace
}  // namespace mes
