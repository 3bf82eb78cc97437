// The first-generation packer on short scripts whose streams are known token by token (one table,
// tokens and bytes), the ring that carries over between the files of a run, its 16-bit limits,
// and round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/first_generation/reference_match_finder.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::first_generation {
namespace {

using mes::testing::Hex;
using mes::testing::Text;
using mes::testing::Tokens;

using Packer = mes::testing::Packer<PackerState, ReferenceMatchFinder>;
using mes::testing::Unpacker;

std::string AToT(int times) {
  std::string s;
  for (int i = 0; i < times; ++i)
    s += "ABCDEFGHIJKLMNOPQRST";
  return s;
}

struct Example {
  std::string script;
  const char* mes;     // hex, or "" to check the tokens alone
  const char* tokens;  // "" to check the bytes alone
};

void PrintTo(const Example& e, std::ostream* os) {
  *os << '"' << e.script.substr(0, 24) << '"';
}

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, PackAsTheFirstFileOfARun) {
  const std::vector<uint8_t> script = Text(GetParam().script);
  const std::vector<uint8_t> mes = Packer().Pack(script);
  if (*GetParam().mes != '\0') {
    EXPECT_EQ(Hex(mes), GetParam().mes) << Tokens(mes);
  }
  if (*GetParam().tokens != '\0') {
    EXPECT_EQ(Tokens(mes), GetParam().tokens);
  }
  EXPECT_EQ(Unpacker().Unpack(mes), script);
}

INSTANTIATE_TEST_SUITE_P(
    FirstGeneration, Examples,
    ::testing::Values(
        Example{"", "00 00", "end"}, Example{"A", "a0 80 00", "A end"},
        Example{"AB", "a0 d0 80 00", "A B end"},
        // The previous byte is never compared: no match at coding position 1.
        Example{"aaaaaaa", "b0 d8 6c 20 01 00 00 80 00", "a a a (1,2) (1,2) end"},
        // The scan ends at the ring position before the last position.
        Example{"abcabcabc", "b0 d8 ac 60 01 00 01 80 00 80 00", "a b c (1,2) (3,2) (2,2) end"},
        Example{"abababab", "b0 d8 ac 36 20 00 8d 88 00", "a b a b (1,3) b end"},
        // No backtracking: the a, b at ring positions 2-3 and 5-6 are missed.
        Example{"aabaabaabaab", "b0 d8 6c 40 01 00 01 85 84 00 64 00 00",
                "a a b (1,2) (3,2) a (3,4) end"},
        // Ties go to the most recent occurrence.
        Example{"xyQxyRxyS", "bc 5e 6a 20 01 0a 90 01 02 a6 00 00", "x y Q (1,2) R (4,2) S end"},
        // Stops at the first 17-byte candidate, and at the first that reaches the end.
        Example{AToT(4), "",
                "A B C D E F G H I J K L M N O P Q R S T (1,17) (18,17) (15,17) (12,9) end"}));

TEST(FirstGeneration, RingCarriesOverBetweenFilesOnBothSides) {
  Packer packer;
  const std::vector<uint8_t> script = Text("abcdefgh");
  const std::vector<uint8_t> first = packer.Pack(script);
  const std::vector<uint8_t> second = packer.Pack(script);
  EXPECT_EQ(Tokens(first), "a b c d e f g h end");
  EXPECT_EQ(Hex(second), "b0 80 09 40 00");

  EXPECT_EQ(Hex(Unpacker().Unpack(second)),
            "61 00 00 00 00 00 00 00");  // as the first file of a run
  Unpacker unpacker;
  EXPECT_EQ(unpacker.Unpack(first), script);
  EXPECT_EQ(unpacker.Unpack(second), script);  // right after the first file
}

TEST(FirstGeneration, EmptyFileLeavesTheRingUntouched) {
  Packer packer;
  const std::vector<uint8_t> script = Text("abcdefgh");
  packer.Pack(script);
  EXPECT_EQ(Hex(packer.Pack({})), "00 00");
  EXPECT_EQ(Hex(packer.Pack(script)), "b0 80 09 40 00");
}

TEST(FirstGeneration, NeverMatchesFromRingPositionZero) {
  // Byte 4095 lies at ring position 0. At the later copy of the marker the attempt from ring
  // position 0 matches to the end of the input, which ends the search with nothing recorded; the
  // first byte becomes a literal and the rest comes from ring position 1.
  std::vector<uint8_t> script = mes::testing::RandomBytes(4095, 11);
  const std::vector<uint8_t> marker = Text("[ring zero]");
  script.insert(script.end(), marker.begin(), marker.end());
  script.insert(script.end(), 100, 'z');
  script.insert(script.end(), marker.begin(), marker.end());
  const std::vector<uint8_t> mes = Packer().Pack(script);
  const std::string tokens = Tokens(mes);
  EXPECT_EQ(tokens.find("(0,"), std::string::npos);
  EXPECT_EQ(tokens.substr(tokens.size() - 12), "[ (1,10) end");
  EXPECT_EQ(Unpacker().Unpack(mes), script);
}

TEST(FirstGeneration, LargestFilesAndTheSixteenBitLimits) {
  // 65535 zero bytes are coded in full and pack to about an eighth of their size.
  const std::vector<uint8_t> zeros(65535, 0);
  Packer packer;
  CodeResult result;
  const std::vector<uint8_t> mes = packer.Pack(zeros, &result);
  EXPECT_FALSE(result.overflow);
  EXPECT_LE(mes.size(), 65535u / 8 + 8);
  EXPECT_EQ(Unpacker().Unpack(mes), zeros);

  // One byte more does not fit the 16-bit coding position.
  packer.Pack(std::vector<uint8_t>(65536, 0), &result);
  EXPECT_TRUE(result.overflow);
}

TEST(FirstGeneration, SeveralFilesInOneRunComeBackInOneRun) {
  const std::vector<std::vector<uint8_t>> scripts = {mes::testing::EnglishLikeText(3000, 1),
                                                     mes::testing::ScriptLikeBinary(2500, 2),
                                                     Text("abcdefgh"),
                                                     {},
                                                     mes::testing::EnglishLikeText(1200, 3)};
  Packer packer;
  Unpacker unpacker;
  for (const auto& script : scripts)
    EXPECT_EQ(unpacker.Unpack(packer.Pack(script)), script);
}

}  // namespace
}  // namespace mes::first_generation
