// The packers' check before a MES file is written: every stream that the packers make passes it
// over whole runs (the first-generation packer's with the ring carried over), and a stream that
// does not give its script back, byte for byte, fails it.
#include "mesexpand/unpack_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "mescomp/fast_match_finder.h"
#include "mescomp2/fast_match_finder.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::mesexpand {
namespace {

using mes::testing::EnglishLikeText;
using mes::testing::Hex;
using mes::testing::LiteralStream;
using mes::testing::RandomBytes;
using mes::testing::ScriptLikeBinary;
using mes::testing::StreamBuilder;
using mes::testing::Text;

using Script = std::vector<uint8_t>;

// The programs' coders: each packs with its fast finder and owns its check, with the ring the
// program gives it.
struct Mescomp2Run {
  mes::testing::Packer<mescomp2::PackerState, mescomp2::FastMatchFinder> packer;
  UnpackCheck check{CheckRing::kClearedPerFile};
  std::vector<uint8_t> Pack(const Script& script) { return packer.Pack(script); }
};

struct MescompRun {
  mes::testing::Packer<mescomp::PackerState, mescomp::FastMatchFinder> packer;
  UnpackCheck check{CheckRing::kCarriedOver};
  std::vector<uint8_t> Pack(const Script& script) { return packer.Pack(script); }
};

// Files of a run: empty ones, tiny ones, repeats of earlier files, files over the ring's size, and
// files that copy little or much.
std::vector<Script> RunOfFiles(size_t largest) {
  return {Text("abcdefgh"),
          Text("abcdefgh"),
          {},
          Text("a"),
          EnglishLikeText(30000, 1),
          ScriptLikeBinary(30000, 2),
          {},
          EnglishLikeText(3000, 1),
          RandomBytes(5000, 3),
          Script(20000, 0),
          RandomBytes(9000, 4, 4),
          EnglishLikeText(largest, 5),
          Text("abcdefgh")};
}

TEST(UnpackCheck, PassesEverySecondGenerationStreamOfARun) {
  const auto run = std::make_unique<Mescomp2Run>();
  for (const Script& script : RunOfFiles(kScriptLimit)) {
    SCOPED_TRACE(script.size());
    EXPECT_TRUE(run->check.Verify(script, run->Pack(script)));
  }
}

TEST(UnpackCheck, PassesEveryFirstGenerationStreamOfARunWithTheRingCarriedOver) {
  const auto run = std::make_unique<MescompRun>();
  const auto cleared = std::make_unique<UnpackCheck>(CheckRing::kClearedPerFile);
  int need_the_carried_ring = 0;
  for (const Script& script : RunOfFiles(kMescompLimit)) {
    SCOPED_TRACE(script.size());
    const std::vector<uint8_t> mes = run->Pack(script);
    EXPECT_TRUE(run->check.Verify(script, mes));
    if (!cleared->Verify(script, mes)) ++need_the_carried_ring;
  }
  // The second "abcdefgh" is a literal and a copy of what the first left in the ring (b0 80 09
  // 40 00): only a check whose ring followed the run's files gives it back.
  EXPECT_GE(need_the_carried_ring, 1);
}

struct Corruption {
  const char* name;
  Script script;
  std::vector<uint8_t> mes;
};

void PrintTo(const Corruption& c, std::ostream* os) {
  *os << c.name;
}

// A real stream with one bit changed or cut short, and streams of other scripts.
std::vector<Corruption> Corruptions() {
  const Script text = EnglishLikeText(6000, 7);
  const auto packer = std::make_unique<Mescomp2Run>();
  const std::vector<uint8_t> packed = packer->Pack(text);
  std::vector<Corruption> cases;
  std::vector<uint8_t> flipped = packed;
  flipped[0] ^= 0x01;  // a bit of the first literal's value
  cases.push_back({"one bit of a packed stream", text, flipped});
  cases.push_back({"packed stream cut in half", text,
                   std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)});
  Script other = Text("abcdefghij");
  Script wrong = other;
  wrong[4] = 'X';
  cases.push_back({"a byte wrong", other, LiteralStream(wrong)});
  cases.push_back({"one byte short", other, LiteralStream(Script(other.begin(), other.end() - 1))});
  Script longer = other;
  longer.push_back('k');
  cases.push_back({"one byte more", other, LiteralStream(longer)});
  StreamBuilder many;
  many.Literal('a');
  for (int i = 0; i < 8000; ++i)
    many.Match(1, 17);
  cases.push_back({"decodes past the largest script", other, many.End()});
  cases.push_back({"nothing for a script", other, {}});
  cases.push_back({"a byte for an empty script", {}, LiteralStream(Text("a"))});
  return cases;
}

class CorruptStreams : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptStreams, FailTheCheck) {
  for (const CheckRing ring : {CheckRing::kClearedPerFile, CheckRing::kCarriedOver}) {
    const auto check = std::make_unique<UnpackCheck>(ring);
    EXPECT_FALSE(check->Verify(GetParam().script, GetParam().mes)) << Hex(GetParam().mes);
  }
}

INSTANTIATE_TEST_SUITE_P(UnpackCheck, CorruptStreams, ::testing::ValuesIn(Corruptions()),
                         [](const ::testing::TestParamInfo<Corruption>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace mes::mesexpand
