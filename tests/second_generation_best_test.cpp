// The smallest-stream packer (--best): its table of longest usable matches against the reference
// scan of every source, its size against every parse of tiny inputs and against a shortest path
// over the reference table, round trips as the first file of a run and after other files, and never
// a larger stream than the default mode's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "lib/second_generation/best_packer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_usable_matches.h"
#include "lib/unpack/unpack_buffer.h"
#include "lib/unpack/unpack_check.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::second_generation {
namespace {

using Script = std::vector<uint8_t>;
using mes::testing::Bytes;
using mes::testing::Text;

BestPackerState& Packer() {
  static const std::unique_ptr<BestPackerState> state = std::make_unique<BestPackerState>();
  return *state;
}

Script PackBestInto(const Script& script, size_t capacity, bool* overflow = nullptr) {
  Script out(capacity);
  const CodeResult result = PackBest(Packer(), script, out);
  if (overflow != nullptr) *overflow = result.overflow;
  if (!result.overflow) {
    EXPECT_EQ(result.count, Packer().stream_bits / 8);
  }
  out.resize(result.count);
  return out;
}

Script Best(const Script& script) {
  bool overflow = false;
  Script out = PackBestInto(script, MaxPackedSize(script.size()) + 1, &overflow);
  EXPECT_FALSE(overflow);
  return out;
}

Script Default(const Script& script) {
  static const std::unique_ptr<PackerState> state = std::make_unique<PackerState>();
  static const std::unique_ptr<FastMatchFinder> finder = std::make_unique<FastMatchFinder>();
  Script out(MaxPackedSize(script.size()) + 1);
  out.resize(PackBuffer(*state, *finder, script, out).count);
  return out;
}

unpack::UnpackCheck& Check() {
  static const std::unique_ptr<unpack::UnpackCheck> check =
      std::make_unique<unpack::UnpackCheck>(unpack::CheckRing::kClearedPerFile);
  return *check;
}

// Unpacks with a fresh ring, or with one full of other bytes, as after other files of a run.
Script Unpack(const Script& mes, bool after_other_files) {
  static const std::unique_ptr<unpack::UnpackerState> state =
      std::make_unique<unpack::UnpackerState>();
  *state = unpack::UnpackerState{};
  if (after_other_files) {
    const Script other = mes::testing::RandomBytes(kRingSize, 77);
    std::copy(other.begin(), other.end(), state->ring.bytes.begin());
  }
  Script out(kScriptLimit + 1);
  out.resize(unpack::UnpackBuffer(*state, mes, out).count);
  return out;
}

struct Table {
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> positions;
  explicit Table(size_t n) : lengths(n), positions(n) {}
  UsableMatches Matches() { return UsableMatches{lengths, positions}; }
};

Table ReferenceTable(const Script& script) {
  Table table(script.size());
  ReferenceUsableMatches(script, table.Matches());
  return table;
}

// Fewest bits of a stream over a table of longest matches, relaxed forwards from byte 0.
uint32_t ForwardShortestPath(const std::vector<uint8_t>& lengths) {
  const size_t n = lengths.size();
  if (n == 0) return kEndBits;
  std::vector<uint32_t> bits(n + 1, UINT32_MAX);
  bits[1] = kLiteralBits;
  for (size_t i = 1; i < n; ++i) {
    bits[i + 1] = std::min(bits[i + 1], bits[i] + kLiteralBits);
    for (size_t l = kMinMatch; l <= lengths[i]; ++l)
      bits[i + l] = std::min(bits[i + l], bits[i] + kMatchBits);
  }
  return bits[n] + kEndBits;
}

// Fewest bits over every token sequence, trying every source for every length.
uint32_t EveryParse(const Script& s, size_t i) {
  if (i == s.size()) return 0;
  uint32_t fewest = kLiteralBits + EveryParse(s, i + 1);
  for (size_t l = kMinMatch; l <= kMaxMatch && i + l <= s.size(); ++l) {
    for (size_t j = 0; j < i; ++j) {
      if (std::equal(s.begin() + j, s.begin() + j + l, s.begin() + i)) {
        fewest = std::min(fewest, kMatchBits + EveryParse(s, i + l));
        break;
      }
    }
  }
  return fewest;
}

// The source index that a ring position names for a match at i (the only one within 4096).
size_t SourceIndex(size_t i, uint16_t position) {
  return i - 1 - ((i - position) & kRingMask);
}

void ExpectTableMatchesReference(const Script& script) {
  Table fast(script.size());
  Packer().finder.FindAll(script, fast.Matches());
  const Table reference = ReferenceTable(script);
  for (size_t i = 0; i < script.size(); ++i) {
    ASSERT_EQ(fast.lengths[i], reference.lengths[i]) << "index " << i;
    if (fast.lengths[i] < kMinMatch) continue;
    const size_t j = SourceIndex(i, fast.positions[i]);
    ASSERT_NE(fast.positions[i], 0) << "index " << i;
    ASSERT_LT(j, i);
    ASSERT_TRUE(
        std::equal(script.begin() + j, script.begin() + j + fast.lengths[i], script.begin() + i))
        << "index " << i << " source " << j;
  }
}

struct Corpus {
  const char* name;
  Script script;
};

void PrintTo(const Corpus& c, std::ostream* os) {
  *os << c.name << " (" << c.script.size() << " bytes)";
}

Script Concat(std::initializer_list<Script> parts) {
  Script out;
  for (const Script& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Inputs around the format's edges: ring position 0 at every 4096th index, distance 4096, runs
// and pair repeats from the start, small alphabets, and bytes that repeat nothing.
std::vector<Corpus> Corpora() {
  const Script noise = mes::testing::LiteralsOnly(4096, 3);
  return {
      {"text", mes::testing::EnglishLikeText(20000, 11)},
      {"script-like binary", mes::testing::ScriptLikeBinary(20000, 12)},
      {"two letters", mes::testing::RandomBytes(9000, 13, 2)},
      {"four letters", mes::testing::RandomBytes(9000, 14, 4)},
      {"random bytes", mes::testing::RandomBytes(9000, 15)},
      {"no repeats", mes::testing::LiteralsOnly(9000, 16)},
      {"one run", Script(9000, 0x41)},
      {"pairs from the start", Concat({Text("ab"), Script(4200, 'a'), Text("ababababab")})},
      {"repeated 4096-byte block", Concat({noise, noise, noise})},
      {"repeated 4095-byte block", Concat({Script(noise.begin(), noise.end() - 1), noise,
                                           Script(noise.begin(), noise.end() - 1)})},
      {"text of 4097 bytes", mes::testing::EnglishLikeText(4097, 17)},
      // Trees per four-byte bucket below 8192 bytes, per five-byte bucket from there on.
      {"text of 8191 bytes", mes::testing::EnglishLikeText(8191, 19)},
      {"text of 8193 bytes", mes::testing::EnglishLikeText(8193, 18)},
      // A five-byte key whose tree also holds another key with the same first three bytes, and
      // whose three-byte bucket another key took over since: its one match of 3 bytes is the
      // tree's node (with an earlier bucketing these keys shared both buckets, and the table said
      // 2 at index 6108).
      {"tree and table buckets shared with other keys",
       Concat({mes::testing::RandomBytes(5000, 23, 4), Bytes("71 7a 6a e2 d1"),
               mes::testing::RandomBytes(1000, 24, 4), Bytes("04 e3 00"),
               mes::testing::RandomBytes(100, 25, 4), Bytes("71 7a 6a 78 62"),
               mes::testing::RandomBytes(4000, 26, 4)})},
  };
}

class BestCorpora : public ::testing::TestWithParam<Corpus> {};

TEST_P(BestCorpora, TableIsTheLongestUsableMatchAtEveryIndex) {
  ExpectTableMatchesReference(GetParam().script);
}

TEST_P(BestCorpora, SmallestStreamUnpacksAnywhereAndBeatsTheDefault) {
  const Script& script = GetParam().script;
  const Script mes = Best(script);
  EXPECT_EQ(Unpack(mes, false), script);
  EXPECT_EQ(Unpack(mes, true), script);
  // The check that mescomp2 makes before it writes a --best result.
  EXPECT_TRUE(Check().Verify(script, mes));
  EXPECT_EQ(Packer().stream_bits, ForwardShortestPath(ReferenceTable(script).lengths));
  EXPECT_LE(mes.size(), Default(script).size());
  // The same bytes again, also after packing something else.
  Best(mes::testing::EnglishLikeText(5000, 99));
  EXPECT_EQ(Best(script), mes);
}

INSTANTIATE_TEST_SUITE_P(SecondGenerationBest, BestCorpora, ::testing::ValuesIn(Corpora()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(SecondGenerationBest, TinyInputsGetTheFewestBitsOfEveryParse) {
  // Every string of up to 11 bytes over two letters and up to 7 over three.
  for (const auto& [letters, longest] : {std::pair{2u, 11u}, std::pair{3u, 7u}}) {
    for (uint32_t n = 1; n <= longest; ++n) {
      uint32_t count = 1;
      for (uint32_t k = 0; k < n; ++k)
        count *= letters;
      for (uint32_t code = 0; code < count; ++code) {
        Script script(n);
        for (uint32_t k = 0, c = code; k < n; ++k, c /= letters)
          script[k] = static_cast<uint8_t>('a' + c % letters);
        const Script mes = Best(script);
        ASSERT_EQ(Packer().stream_bits, kLiteralBits + EveryParse(script, 1) + kEndBits)
            << std::string(script.begin(), script.end());
        ASSERT_EQ(Unpack(mes, true), script) << std::string(script.begin(), script.end());
      }
    }
  }
}

TEST(SecondGenerationBest, Examples) {
  const struct {
    const char* script;
    const char* mes;
  } cases[] = {
      {"", "00 00"},
      {"a", "b0 80 00"},
      {"aa", "b0 d8 40 00"},  // one byte left at index 1: no match
      {"aaa", "b0 80 04 00 00"},
      {"abcabcabc", "b0 d8 ac 60 01 40 00"},  // the copy overlaps what it produces
      {"abcbcbcbc", "b0 d8 ac 60 02 40 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Best(Text(c.script)), Bytes(c.mes)) << c.script;
  }
  // 21 bytes a: a literal and two matches from distance 1 (60 bits).
  EXPECT_EQ(Best(Script(21, 'a')).size(), 7u);
  EXPECT_EQ(Packer().stream_bits, 60u);
}

TEST(SecondGenerationBest, SameBytesWhateverRoomTheOutputHas) {
  // The tokens are written 64 bits at a time when the output has room to spare, bit by bit when
  // it is just large enough; both give the same bytes, and a smaller output is flagged.
  for (const Script& script :
       {mes::testing::EnglishLikeText(3000, 41), mes::testing::ScriptLikeBinary(3000, 42),
        mes::testing::LiteralsOnly(3000, 43), Script(3000, 'a')}) {
    const Script roomy = PackBestInto(script, MaxPackedSize(script.size()) + 64);
    for (size_t spare = 0; spare <= 5; ++spare)
      EXPECT_EQ(PackBestInto(script, roomy.size() + spare), roomy) << spare;
    bool overflow = false;
    PackBestInto(script, roomy.size() - 1, &overflow);
    EXPECT_TRUE(overflow);
  }
}

TEST(SecondGenerationBest, NoSourceAtRingPositionZero) {
  // Bytes that repeat nothing, with the 17 bytes from index 4095 copied to index 6000: their only
  // earlier occurrence starts at index 4095, ring position 0, so the copy is taken from 4096 on.
  Script script = mes::testing::LiteralsOnly(8192, 21);
  std::copy(script.begin() + 4095, script.begin() + 4095 + 17, script.begin() + 6000);
  Table table(script.size());
  Packer().finder.FindAll(script, table.Matches());
  EXPECT_LT(table.lengths[6000], kMinMatch);
  EXPECT_EQ(table.lengths[6001], 16);
  EXPECT_EQ(table.positions[6001], 4097 & kRingMask);
  EXPECT_EQ(Unpack(Best(script), true), script);
}

TEST(SecondGenerationBest, SourceAtDistance4096) {
  // The ring position of the source is then the write position itself.
  Script script = mes::testing::LiteralsOnly(6000, 22);
  std::copy(script.begin() + 100, script.begin() + 117, script.begin() + 4196);
  Table table(script.size());
  Packer().finder.FindAll(script, table.Matches());
  EXPECT_EQ(table.lengths[4196], 17);
  EXPECT_EQ(table.positions[4196], 101);
  EXPECT_EQ(Unpack(Best(script), true), script);
  // One byte further there is no source: distance 4097.
  std::copy(script.begin() + 100, script.begin() + 117, script.begin() + 4197);
  Packer().finder.FindAll(script, table.Matches());
  EXPECT_LT(table.lengths[4197], kMinMatch);
}

TEST(SecondGenerationBest, LargestScript) {
  const Script text = mes::testing::EnglishLikeText(kScriptLimit, 31);
  const Script mes = Best(text);
  EXPECT_EQ(Unpack(mes, true), text);
  EXPECT_LT(mes.size(), Default(text).size());
  // Bytes that repeat nothing pack to more than a MES file holds: the writer flags it and stores
  // nothing past its output.
  Script noise = mes::testing::RandomBytes(kScriptLimit, 32);
  bool overflow = false;
  const Script refused = PackBestInto(noise, kPackedLimit, &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(refused.size(), kPackedLimit);
}

TEST(SecondGenerationBest, SmallScriptsShrinkWhereTheDefaultGrows) {
  size_t best_total = 0;
  size_t default_total = 0;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const uint32_t size = 200 + seed * 97;
    const Script script = seed % 2 ? mes::testing::EnglishLikeText(size, seed)
                                   : mes::testing::ScriptLikeBinary(size, seed);
    const Script mes = Best(script);
    ASSERT_EQ(Unpack(mes, true), script) << seed;
    ASSERT_EQ(Packer().stream_bits, ForwardShortestPath(ReferenceTable(script).lengths)) << seed;
    best_total += mes.size();
    default_total += Default(script).size();
  }
  EXPECT_LT(best_total, default_total);
}

}  // namespace
}  // namespace mes::second_generation
