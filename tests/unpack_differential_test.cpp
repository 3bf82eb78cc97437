// The fast unpacker against the bit-by-bit reference: the same output, count, overflow flag, ring
// and write position on every stream, with nothing stored past the output span. Streams of both
// packers, random bytes, random token mixes, damaged and truncated streams, streams decoded into
// spans just too small or just big enough, and runs of files in which the ring carries over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/second_generation/fast_match_finder.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/same_unpack.h"
#include "support/test_util.h"

namespace mes::unpack {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::Rng;

using SecondGeneration =
    mes::testing::Packer<second_generation::PackerState, second_generation::FastMatchFinder>;
using FirstGeneration =
    mes::testing::Packer<first_generation::PackerState, first_generation::FastMatchFinder>;

Bytes PackSecondGeneration(const Bytes& script) {
  static SecondGeneration packer;
  return packer.Pack(script);
}

// Scripts of several kinds: text, script-like binary, random bytes, and bytes the packers can
// only code as literals.
std::vector<Bytes> Scripts(size_t size, uint32_t seed) {
  return {mes::testing::EnglishLikeText(size, seed), mes::testing::ScriptLikeBinary(size, seed),
          mes::testing::RandomBytes(size, seed, 4), mes::testing::RandomBytes(size, seed),
          mes::testing::LiteralsOnly(size, seed)};
}

TEST(UnpackerDifferential, SmallStreamsAsTheFirstFileAndAfterIt) {
  // Each stream twice in a row from a zeroed ring: the second time its copies from before its
  // start read what the first time left.
  for (const char* hex :
       {"b0 d8 ac 60 01 40 00", "b0 d8 ac 76 1b 15 8e c3 62 b1 80 00", "b0 80 05 00 00", "b0 80 00",
        "b0 d8", "b0 d8 ac", "b0 80 05", "b0 80 00 ff ff ff", "b0 80 03 ff ff", "a1 00 08 00 00",
        "7f f8 80 00", "00 08 80 10 7f ff 00 00", "ff ff ff ff ff ff ff ff ff", "00 01 ff 7f ff"}) {
    auto same = std::make_unique<mes::testing::SameUnpackRun>();
    const Bytes mes = mes::testing::Bytes(hex);
    ASSERT_EQ(same->Next(mes), "") << hex;
    ASSERT_EQ(same->Next(mes), "") << hex << ", second time";
  }
}

TEST(UnpackerDifferential, EveryFileOfUpToTwoBytesAndSampledThreeByteFiles) {
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  ASSERT_EQ(same->Next({}), "");
  for (uint32_t v = 0; v < 65536 + 256; ++v) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    ASSERT_EQ(same->Next(std::span<const uint8_t>(bytes, v < 65536 ? 2 : 1)), "") << v;
  }
  Rng rng(3);
  for (int i = 0; i < 30000; ++i) {
    const uint32_t v = rng.Next();
    const uint8_t bytes[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16)};
    ASSERT_EQ(same->Next(bytes), "") << v;
  }
}

TEST(UnpackerDifferential, RandomBytesOfManySizesInOneRun) {
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  for (const size_t size :
       {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 100, 1000, 4095, 4096, 4097, 30000, 100000}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const Bytes in = mes::testing::RandomBytes(size, seed * 7919 + static_cast<uint32_t>(size));
      ASSERT_EQ(same->Next(in), "") << size << " bytes, seed " << seed;
    }
  }
}

TEST(UnpackerDifferential, StreamsOfTheSecondGenerationPackerGiveTheirScriptsBack) {
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  for (const size_t size : {1, 2, 17, 18, 4095, 4096, 4097, 10000, 100000}) {
    for (const Bytes& script : Scripts(size, static_cast<uint32_t>(size))) {
      const Bytes mes = PackSecondGeneration(script);
      ASSERT_EQ(same->Next(mes), "") << size;
      EXPECT_TRUE(same->output() == script) << size;
    }
  }
}

TEST(UnpackerDifferential, RunsOfTheFirstGenerationPackerCarryTheRingOver) {
  // Streams of a first-generation run may copy what earlier files left in the ring: unpacked in
  // the same order from a fresh ring they give the scripts back.
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::vector<Bytes> scripts;
    for (const size_t size : {3000, 1, 5000, 0, 65535, 2000, 4096}) {
      scripts.push_back(seed == 2 ? mes::testing::ScriptLikeBinary(size, seed + 31 * size)
                                  : mes::testing::EnglishLikeText(size, seed + 31 * size));
    }
    FirstGeneration packer;
    std::vector<Bytes> streams;
    for (const Bytes& script : scripts)
      streams.push_back(packer.Pack(script));
    auto same = std::make_unique<mes::testing::SameUnpackRun>();
    for (size_t f = 0; f < streams.size(); ++f) {
      ASSERT_EQ(same->Next(streams[f]), "") << "seed " << seed << ", file " << f;
      EXPECT_TRUE(same->output() == scripts[f]) << "seed " << seed << ", file " << f;
    }
  }
}

TEST(UnpackerDifferential, RandomTokenMixesInOneRun) {
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  Rng rng(11);
  for (int i = 0; i < 3000; ++i) {
    const size_t tokens = i % 10 == 0 ? rng.Below(20000) : rng.Below(400);
    const Bytes in = mes::testing::TokenSoup(rng, tokens);
    ASSERT_EQ(same->Next(in), "") << "stream " << i << ", " << tokens << " tokens";
  }
}

TEST(UnpackerDifferential, TruncatedAndDamagedStreams) {
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  Rng rng(5);
  for (const Bytes& script : Scripts(8000, 9)) {
    const Bytes mes = PackSecondGeneration(script);
    // Every cut in the first and the last 80 bytes, and some in between.
    for (size_t cut = 0; cut <= mes.size(); ++cut) {
      if (cut > 80 && cut + 80 < mes.size() && cut % 997 != 0) continue;
      ASSERT_EQ(same->Next(std::span(mes).first(cut)), "") << "cut at " << cut;
    }
    for (int i = 0; i < 120; ++i)
      ASSERT_EQ(same->Next(mes::testing::Damaged(mes, rng)), "") << "damage " << i;
  }
}

TEST(UnpackerDifferential, SpansJustTooSmallOrJustBigEnough) {
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  Rng rng(17);
  std::vector<Bytes> streams;
  for (const Bytes& script : Scripts(5000, 23))
    streams.push_back(PackSecondGeneration(script));
  for (int i = 0; i < 20; ++i)
    streams.push_back(mes::testing::TokenSoup(rng, 300 + rng.Below(300)));
  for (const Bytes& mes : streams) {
    ASSERT_EQ(same->Next(mes), "");
    const size_t produced = same->last().count;
    for (size_t capacity = 0; capacity <= produced + 40; ++capacity) {
      if (capacity > 40 && capacity + 40 < produced) capacity = produced - 40;
      ASSERT_EQ(same->Next(mes, capacity), "") << "capacity " << capacity;
      ASSERT_EQ(same->last().overflow, capacity < produced) << "capacity " << capacity;
    }
  }
}

TEST(UnpackerDifferential, DamagedStreamThatAsksForMoreThanTheScriptLimit) {
  // A literal and then distance-1 matches of 17 bytes: eight bytes produced per stream byte.
  mes::testing::StreamBuilder builder;
  builder.Literal('z');
  for (int i = 0; i < 47000; ++i)
    builder.Match(1, 17);
  const Bytes mes = builder.End();
  ASSERT_LE(mes.size(), kPackedLimit);
  auto same = std::make_unique<mes::testing::SameUnpackRun>();
  for (const size_t capacity : {kScriptLimit, kScriptLimit - 1, kScriptLimit - 16,
                                kScriptLimit - 17, kScriptLimit - 31, kScriptLimit - 32}) {
    ASSERT_EQ(same->Next(mes, capacity), "") << capacity;
    EXPECT_TRUE(same->last().overflow);
    EXPECT_EQ(same->last().count, capacity);
  }
}

}  // namespace
}  // namespace mes::unpack
