// The second-generation packer on short scripts whose streams are known byte by byte (one table),
// the rules of the search that such short scripts do not reach, runs of several files, and round
// trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/second_generation/reference_match_finder.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::second_generation {
namespace {

using mes::testing::Bytes;
using mes::testing::Hex;
using mes::testing::Text;
using mes::testing::Tokens;

using Packer = mes::testing::Packer<PackerState, ReferenceMatchFinder>;
using mes::testing::LiteralsOnly;
using mes::testing::Unpacker;

struct Example {
  const char* script;
  const char* mes;
};

void PrintTo(const Example& e, std::ostream* os) {
  *os << '"' << e.script << '"';
}

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, PackToTheKnownBytesAndBack) {
  const std::vector<uint8_t> script = Text(GetParam().script);
  const std::vector<uint8_t> mes = Packer().Pack(script);
  EXPECT_EQ(Hex(mes), GetParam().mes) << Tokens(mes);
  EXPECT_EQ(Unpacker().Unpack(mes), script);
}

INSTANTIATE_TEST_SUITE_P(
    SecondGeneration, Examples,
    ::testing::Values(
        Example{"", "00 00"},  // the end token alone: no invented byte
        Example{"a", "b0 80 00"}, Example{"ab", "b0 d8 80 00"},
        Example{"aa", "b0 d8 40 00"},  // the run is one byte long at coding position 1
        Example{"aaa", "b0 80 04 00 00"}, Example{"aaaaaaa", "b0 80 05 00 00"},
        Example{"abcabcabc", "b0 d8 ac 76 1b 15 8e c3 62 b1 80 00"},  // no window below 4096
        Example{"abcbcbcbc", "b0 d8 ac 60 02 40 00"},                 // the pair candidate
        Example{"abababab", "b0 d8 80 02 80 00"},
        // Literal, run of 17, then run and pair both 3 bytes: the tie goes to the run.
        Example{"aaaaaaaaaaaaaaaaaaaaa", "b0 80 07 c0 24 20 00"}));

TEST(SecondGeneration, SecondHalfRepeatingTheFirstIsTakenFromTheOldestRingPosition) {
  const std::vector<uint8_t> half = LiteralsOnly(4096, 1);
  std::vector<uint8_t> script = half;
  script.insert(script.end(), half.begin(), half.end());
  const std::vector<uint8_t> mes = Packer().Pack(script);
  std::string expected;
  auto match = [&expected](int position, int length) {
    expected += " (";
    expected += std::to_string(position);
    expected += ',';
    expected += std::to_string(length);
    expected += ')';
  };
  for (int k = 0; k < 240; ++k)
    match(1 + 17 * k, 17);
  match(1 + 17 * 240, 16);
  expected += " end";
  const std::string tokens = Tokens(mes);
  EXPECT_EQ(tokens.substr(tokens.size() - expected.size()), expected);
  EXPECT_EQ(Unpacker().Unpack(mes), script);
}

// Calls the finder at one coding position of `script` with the ring as the packing loop fills it.
Match FindAt(const std::vector<uint8_t>& script, uint32_t p, bool* found) {
  HistoryRing ring;
  for (uint32_t k = p >= 4096 ? p - 4096 : 0; k < p; ++k)
    ring[k + 1] = script[k];
  ReferenceMatchFinder finder;
  Match match;
  *found = finder.FindMatch(ring, script, p, static_cast<uint16_t>(p % 4096), match);
  return match;
}

TEST(SecondGeneration, WindowSearchRules) {
  struct Case {
    const char* what;
    uint32_t p;
    // Copies of the 6-byte tail 1 2 3 4 5 6 (at most `length` bytes of it) at input offsets.
    std::vector<std::pair<uint32_t, uint32_t>> copies;
    bool found;
    uint8_t length;
    uint16_t position;
  };
  // At p = 8192 (r = 0), in[4096 + t] lies at ring position t + 1. At p = 8292 (r = 100),
  // in[8191] lies at ring position 0.
  const Case cases[] = {
      {"the older of two equal occurrences wins", 8192, {{4196, 5}, {6096, 5}}, true, 5, 101},
      {"a longer newer occurrence replaces an older one",
       8192,
       {{4196, 4}, {6096, 6}},
       true,
       6,
       2001},
      {"an occurrence starting at ring position 0 is never taken, even when longest",
       8292,
       {{4696, 3}, {8191, 6}},
       true,
       3,
       601},
      {"the repeat candidate is not replaced by an equally long window match",
       8193,
       {},
       true,
       3,
       1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = LiteralsOnly(c.p, 7);
    const uint8_t tail[] = {1, 2, 3, 4, 5, 6, 9};
    for (auto [at, length] : c.copies)
      std::copy(tail, tail + length, in.begin() + at);
    if (c.copies.empty()) {
      // in[p-1] = 7 repeated three times ahead, and 7 7 7 also in the window: the run (ring
      // position r = 1) wins the tie.
      in[c.p - 1] = 7;
      in[5000] = 7, in[5001] = 7, in[5002] = 7, in[5003] = 8;
      in.insert(in.end(), {7, 7, 7, 9});
    } else {
      in.insert(in.end(), tail, tail + 7);
    }
    bool found = false;
    const Match match = FindAt(in, c.p, &found);
    ASSERT_EQ(found, c.found) << c.what;
    EXPECT_EQ(match.best_length, c.length) << c.what;
    EXPECT_EQ(match.match_position, c.position) << c.what;
  }
}

TEST(SecondGeneration, RepeatsAtRingPositionZeroWaitForTheNextByte) {
  // Bytes from 4096 on repeat byte 4095: the run check is not made at last position 0, so byte
  // 4096 is a literal, and the run is taken up at 4097 with ring position 1.
  std::vector<uint8_t> script = LiteralsOnly(4095, 3);
  const uint8_t x = 0;
  std::erase(script, x);
  while (script.size() < 4095)
    script.push_back(script[script.size() - 3]);
  script.insert(script.end(), 11, x);
  const std::string tokens = Tokens(Packer().Pack(script));
  const std::string tail = "<00> <00> (1,9) end";
  EXPECT_EQ(tokens.substr(tokens.size() - tail.size()), tail);
}

TEST(SecondGeneration, PairRepeatsAtLastPositionOneWaitForTheNextByte) {
  // Bytes from 4097 on repeat bytes 4095 and 4096 in turn: the pair check is not made at last
  // position 1, so byte 4097 is a literal, and the repetition is taken up at 4098 with ring
  // position 1.
  std::vector<uint8_t> script = LiteralsOnly(5000, 4);
  std::erase_if(script, [](uint8_t b) { return b <= 1; });
  script.resize(4095);
  for (int i = 0; i < 5; ++i)
    script.insert(script.end(), {0, 1});
  const std::string tokens = Tokens(Packer().Pack(script));
  const std::string tail = "<00> <01> <00> (1,7) end";
  EXPECT_EQ(tokens.substr(tokens.size() - tail.size()), tail);
  EXPECT_EQ(Unpacker().Unpack(Packer().Pack(script)), script);
}

TEST(SecondGeneration, PacksTheSameWhateverCameBefore) {
  Packer packer;
  const std::vector<uint8_t> first = mes::testing::EnglishLikeText(6000, 1);
  const std::vector<uint8_t> second = mes::testing::ScriptLikeBinary(5000, 2);
  const std::vector<uint8_t> alone = Packer().Pack(second);
  packer.Pack(first);
  EXPECT_EQ(packer.Pack(second), alone);
  EXPECT_EQ(Unpacker().Unpack(alone), second);
  EXPECT_EQ(packer.Pack({}), Bytes("00 00"));
}

TEST(SecondGeneration, RefusesAResultLargerThanItsOutput) {
  const std::vector<uint8_t> script = mes::testing::RandomBytes(1000, 5);
  PackerState state;
  ReferenceMatchFinder finder;
  std::vector<uint8_t> out(200, 0xEE);
  const CodeResult result = PackBuffer(state, finder, script, std::span<uint8_t>(out).first(100));
  EXPECT_TRUE(result.overflow);
  EXPECT_EQ(out[100], 0xEE);
}

}  // namespace
}  // namespace mes::second_generation
