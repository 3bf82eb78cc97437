// The packers' check before a MES file is written: every stream that the packers make passes it
// over whole runs (the first-generation packer's with the ring carried over), and a stream that
// does not give its script back, byte for byte, fails it.
#include "lib/unpack/unpack_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/split_packer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/split_packer.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/same_split.h"
#include "support/test_util.h"
#include "threads/worker_pool.h"

namespace mes::unpack {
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
struct SecondGenerationRun {
  mes::testing::Packer<second_generation::PackerState, second_generation::FastMatchFinder> packer;
  UnpackCheck check{CheckRing::kClearedPerFile};
  std::vector<uint8_t> Pack(const Script& script) { return packer.Pack(script); }
};

struct FirstGenerationRun {
  mes::testing::Packer<first_generation::PackerState, first_generation::FastMatchFinder> packer;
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
  const auto run = std::make_unique<SecondGenerationRun>();
  for (const Script& script : RunOfFiles(kScriptLimit)) {
    SCOPED_TRACE(script.size());
    EXPECT_TRUE(run->check.Verify(script, run->Pack(script)));
  }
}

TEST(UnpackCheck, PassesEveryFirstGenerationStreamOfARunWithTheRingCarriedOver) {
  const auto run = std::make_unique<FirstGenerationRun>();
  const auto cleared = std::make_unique<UnpackCheck>(CheckRing::kClearedPerFile);
  int need_the_carried_ring = 0;
  for (const Script& script : RunOfFiles(kFirstGenerationLimit)) {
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
  const auto packer = std::make_unique<SecondGenerationRun>();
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

// The check in stretches, with the points where the split packer joined its stream.
struct SplitStream {
  std::vector<uint8_t> mes;
  std::vector<StreamPoint> points;
};

SplitStream PackSplit2(const Script& script, uint32_t pieces) {
  static const auto state = std::make_unique<second_generation::PackerState>();
  static const auto split = std::make_unique<second_generation::SplitPackerState>();
  mes::testing::BackwardRunner runner;
  SplitStream out;
  out.mes.resize(MaxPackedSize(script.size()) + 4);  // room for the pieces to write at once
  runner.Limit(pieces);
  out.mes.resize(second_generation::PackSplit(*state, *split, runner, script, out.mes).count);
  out.points.assign(split->points.begin(), split->points.begin() + split->links);
  return out;
}

TEST(UnpackCheck, InStretchesPassesWhatTheSplitPackerWrites) {
  const auto check = std::make_unique<UnpackCheck>(CheckRing::kClearedPerFile);
  WorkerPool pool(WorkerPool::kMaxWorkers);
  mes::testing::BackwardRunner backward;
  for (const Script& script : {EnglishLikeText(30000, 11), ScriptLikeBinary(kScriptLimit, 12),
                               RandomBytes(20000, 13, 16)}) {
    for (const uint32_t pieces : {2u, 5u, 12u}) {
      SCOPED_TRACE(std::to_string(script.size()) + " bytes, " + std::to_string(pieces) + " pieces");
      const SplitStream packed = PackSplit2(script, pieces);
      ASSERT_EQ(packed.points.size(), std::min<size_t>(pieces, (script.size() - 1) / 2048));
      EXPECT_TRUE(check->VerifyInPieces(script, packed.mes, packed.points, backward));
      EXPECT_TRUE(check->VerifyInPieces(script, packed.mes, packed.points, pool));
    }
  }
}

TEST(UnpackCheck, InStretchesFailsWhereTheWholeDecodeFails) {
  const auto check = std::make_unique<UnpackCheck>(CheckRing::kClearedPerFile);
  mes::testing::BackwardRunner runner;
  const Script script = EnglishLikeText(30000, 14);
  const SplitStream packed = PackSplit2(script, 6);
  ASSERT_EQ(packed.points.size(), 6u);
  // One bit changed at, just before and just after every join, and in the middle of a stretch.
  for (size_t j = 1; j < packed.points.size(); ++j) {
    for (const int64_t delta : {-17, -1, 0, 1, 9, 200}) {
      std::vector<uint8_t> mes = packed.mes;
      const uint64_t bit = packed.points[j].bit + delta;
      mes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      SCOPED_TRACE("join " + std::to_string(j) + ", bit " + std::to_string(bit));
      EXPECT_FALSE(check->Verify(script, mes));
      EXPECT_FALSE(check->VerifyInPieces(script, mes, packed.points, runner));
    }
  }
  // The stream cut short, and one byte more after the end token's bytes: the last stretch must
  // end as the stream ends.
  const std::vector<uint8_t> cut(packed.mes.begin(), packed.mes.end() - 3);
  EXPECT_FALSE(check->VerifyInPieces(script, cut, packed.points, runner));
  const Script longer = [&] {
    Script s2 = script;
    s2.push_back('x');
    return s2;
  }();
  EXPECT_FALSE(check->VerifyInPieces(longer, packed.mes, packed.points, runner));
  // Points that are not the joins: a good stream then fails, never the other way round.
  for (const auto& shift : {StreamPoint{1, 0}, StreamPoint{0, 1}, StreamPoint{9, 1}}) {
    std::vector<StreamPoint> points = packed.points;
    points[3].bit += shift.bit;
    points[3].count += shift.count;
    EXPECT_FALSE(check->VerifyInPieces(script, packed.mes, points, runner));
  }
  // Points that describe no split (not from the start, not increasing) get the whole decode.
  std::vector<StreamPoint> not_increasing = packed.points;
  std::swap(not_increasing[2], not_increasing[3]);
  EXPECT_TRUE(check->VerifyInPieces(script, packed.mes, not_increasing, runner));
  EXPECT_TRUE(check->VerifyInPieces(script, packed.mes, std::vector<StreamPoint>{}, runner));
}

TEST(UnpackCheck, InStretchesFollowsTheRingOverAFirstGenerationRun) {
  // The second copy of a file copies from what the first left in the ring, in its first
  // stretches: the check passes only with the ring of the run.
  const auto state = std::make_unique<first_generation::PackerState>();
  const auto finder = std::make_unique<first_generation::FastMatchFinder>();
  const auto split = std::make_unique<first_generation::SplitPackerState>();
  const auto check = std::make_unique<UnpackCheck>(CheckRing::kCarriedOver);
  const auto cleared = std::make_unique<UnpackCheck>(CheckRing::kClearedPerFile);
  mes::testing::BackwardRunner runner;
  const Script file = RandomBytes(9000, 15);
  for (int copy = 0; copy < 3; ++copy) {
    std::vector<uint8_t> mes(MaxPackedSize(file.size()) + 4);
    runner.Limit(4);
    mes.resize(first_generation::PackSplit(*state, *finder, *split, runner, file, mes).count);
    const std::vector<StreamPoint> points(split->points.begin(),
                                          split->points.begin() + split->links);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_TRUE(check->VerifyInPieces(file, mes, points, runner)) << "copy " << copy;
    if (copy > 0) {
      EXPECT_FALSE(cleared->VerifyInPieces(file, mes, points, runner));
    }
  }
}

}  // namespace
}  // namespace mes::unpack
