// The fast match finder against the reference window scan: both pack the same inputs through
// PackBuffer and must give the same MES bytes, each of which unpacks on its own to its input.
// Every call of FindMatch on the way is compared too, so a difference is reported at the coding
// position where it starts.
//
// The inputs aim at what the fast finder's indexes could get wrong: many equal candidates (small
// alphabets, runs, two-byte repetitions, text), occurrences at the far end of the window (periods
// of 4094 to 4098), and the attempt that starts at ring position 0, which is never taken but can
// end the search or, after 256 matched bytes, make the scan skip the next 255 ring positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_match_finder.h"
#include "support/coders.h"
#include "support/corpora.h"
#include "support/inputs.h"
#include "support/same_pack.h"

namespace mes::second_generation {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::DriftingPeriod;
using mes::testing::EnglishLikeText;
using mes::testing::PositionZeroBuilder;
using mes::testing::RandomBytes;
using mes::testing::RunsAndPairs;
using mes::testing::ScriptLikeBinary;

std::string Describe(const char* who, bool found, const Match& match) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s: %s, length %u, position %u", who, found ? "match" : "none",
                match.best_length, match.match_position);
  return buf;
}

// Both finders side by side: answers as the reference one, and remembers the first call where the
// fast one disagrees (same return value, same best length, and the same position whenever there
// is a match).
struct SideBySideFinder {
  ReferenceMatchFinder reference;
  FastMatchFinder fast;
  std::string first_difference;

  void Reset(std::span<const uint8_t> in) {
    reference.Reset(in);
    fast.Reset(in);
  }

  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p, uint16_t r,
                 Match& match) {
    Match fast_match = match;
    const bool fast_found = fast.FindMatch(ring, in, p, r, fast_match);
    const bool found = reference.FindMatch(ring, in, p, r, match);
    if (first_difference.empty() &&
        (found != fast_found || match.best_length != fast_match.best_length ||
         (found && match.match_position != fast_match.match_position))) {
      first_difference = "at coding position " + std::to_string(p) + " (last position " +
                         std::to_string(r) + ", " + std::to_string(in.size() - p) +
                         " bytes left): " + Describe("reference", found, match) + "; " +
                         Describe("fast", fast_found, fast_match);
    }
    return found;
  }
};
static_assert(MatchFinder<SideBySideFinder>);

// Packs `in` both ways and requires the same stream, which unpacks to `in`. Both packers serve the
// whole test program, as the real one keeps them: the ring carries over from input to input,
// which the streams must not notice.
void ExpectSamePack(const Bytes& in, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes");
  static mes::testing::SecondGenerationSamePack<SideBySideFinder> same;
  std::string& first_difference = same.reference().finder().first_difference;
  first_difference.clear();
  EXPECT_EQ(same.Next(in), "");
  EXPECT_EQ(first_difference, "");
}

// Calls both finders at every coding position from 1 on (not only where tokens begin), with the
// ring filled as the packing loop fills it, and reports the first position where they disagree.
void ExpectSameAtEveryPosition(const Bytes& in, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes");
  static const std::unique_ptr<SideBySideFinder> finder = std::make_unique<SideBySideFinder>();
  HistoryRing ring;
  finder->first_difference.clear();
  finder->Reset(in);
  ring[1] = in[0];
  Match match;
  for (uint32_t p = 1; p < in.size() && finder->first_difference.empty(); ++p) {
    finder->FindMatch(ring, in, p, static_cast<uint16_t>(p & kRingMask), match);
    ring[(p + 1) & kRingMask] = in[p];
  }
  EXPECT_EQ(finder->first_difference, "");
}

// --- Generators --------------------------------------------------------------------------------

// A run of `first` bytes planted at ring position 0 (input index `anchor`), then a marker and a
// run of `second` bytes starting `distance` bytes after the anchor, then `tail` filler bytes.
// With the second run at coding position p = anchor + distance the attempt at ring position 0
// matches min(first, second) bytes; the attempt bound there is floor((distance - 2) / 2) + 1.
//
// Where a case pins down the reference scan's answer at the planted copy (so that the case tests
// what it claims), `at_copy` holds it: no match, or a 17-byte match at a ring position.
struct AtCopy {
  bool pinned = false;
  bool found = false;
  uint16_t position = 0;
};
constexpr AtCopy kNoMatch{true, false, 0};
constexpr AtCopy MatchAt(uint16_t position) {
  return AtCopy{true, true, position};
}

struct PositionZeroRunCase {
  const char* what;
  uint32_t anchor;
  uint32_t distance;
  uint32_t first;
  uint32_t second;
  uint32_t tail;
  AtCopy at_copy = {};
};

Bytes MakePositionZeroRuns(const PositionZeroRunCase& c, uint32_t seed) {
  PositionZeroBuilder b(seed);
  b.FillTo(c.anchor).Run(c.first).FillTo(c.anchor + c.distance - 1);
  b.MarkedCopy(c.anchor, 0).Run(c.second);
  b.FillTo(b.size() + c.tail);
  return b.Take();
}

const PositionZeroRunCase kPositionZeroRunCases[] = {
    {"256 bytes at position 0 wrap the length; the scan goes on 256 positions later", 4095, 600,
     400, 300, 200, MatchAt(256)},
    {"exactly 256 bytes wrap", 4095, 600, 400, 256, 200, MatchAt(256)},
    {"255 bytes do not wrap; the next position wins", 4095, 600, 400, 255, 200, MatchAt(1)},
    {"the run at position 0 is the shorter one", 4095, 600, 200, 300, 200},
    {"the position 0 attempt reaches its bound and ends the search", 4095, 300, 200, 200, 200,
     kNoMatch},
    {"the position 0 attempt stays below its bound", 4095, 300, 100, 200, 200},
    {"bound 255 at distance 511: the search ends", 4095, 511, 400, 400, 200, kNoMatch},
    {"bound 256 at distance 512: the length wraps", 4095, 512, 400, 400, 200, MatchAt(256)},
    {"bound 256 at distance 513: the length wraps", 4095, 513, 400, 400, 200},
    {"distance 4096: position 0 is the oldest one", 4095, 4096, 600, 600, 200},
    {"the second window's position 0", 8191, 700, 500, 400, 100},
    {"the position 0 attempt reaches the end of the input", 4095, 1000, 400, 100, 0, kNoMatch},
    {"the input ends 256 bytes after the wrap point", 4095, 1000, 400, 256, 0},
    {"the input ends at 257 bytes", 4095, 1000, 400, 257, 0},
    {"two bytes left", 4095, 1000, 400, 2, 0},
    {"one byte left", 4095, 1000, 400, 1, 0},
};

// --- Tests -------------------------------------------------------------------------------------

// A test name from a description: its letters and digits, words joined.
std::string NameOf(const char* what) {
  std::string name;
  bool upper = true;
  for (const char* c = what; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

using mes::testing::GeneratedCase;

class SamePack : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(SamePack, BothFindersGiveTheSameStream) {
  ExpectSamePack(GetParam().make(), GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(Generated, SamePack,
                         ::testing::ValuesIn(mes::testing::kSecondGenerationCorpus),
                         [](const ::testing::TestParamInfo<GeneratedCase>& info) {
                           return NameOf(info.param.what);
                         });

TEST(SamePack, LargestInput) {
  ExpectSamePack(ScriptLikeBinary(105004, 20), "script-like binary of the largest size");
}

// The frame and the C interface refuse such files. Handed one anyway, the fast finder, whose
// chains end at the largest size, finds no match rather than reading past them: the stream is
// literal tokens alone, and it unpacks to its input.
TEST(SamePack, LargerThanTheFrameAcceptsIsPackedInLiterals) {
  const Bytes in = EnglishLikeText(105100, 27);
  const auto finder = std::make_unique<FastMatchFinder>();
  const auto state = std::make_unique<PackerState>();
  Bytes out(MaxPackedSize(in.size()));
  const CodeResult result = PackBuffer(*state, *finder, in, out);
  ASSERT_FALSE(result.overflow);
  EXPECT_EQ(result.count, MaxPackedSize(in.size()));
  mes::testing::Unpacker unpacker;
  EXPECT_TRUE(unpacker.Unpack(out, in.size()) == in);
}

class PositionZeroRuns : public ::testing::TestWithParam<PositionZeroRunCase> {};

// The reference scan at the planted copy itself, where the case pins its answer down.
void ExpectAtThePlantedCopy(const Bytes& in, const PositionZeroRunCase& c) {
  static const std::unique_ptr<SideBySideFinder> finder = std::make_unique<SideBySideFinder>();
  const uint32_t p = c.anchor + c.distance;
  ASSERT_GE(in[p - 1], 200) << "the copy follows a marker";
  HistoryRing ring;
  for (uint32_t k = 0; k < p; ++k)
    ring[(k + 1) & kRingMask] = in[k];
  finder->first_difference.clear();
  finder->Reset(in);
  Match match;
  const bool found = finder->FindMatch(ring, in, p, static_cast<uint16_t>(p & kRingMask), match);
  EXPECT_EQ(found, c.at_copy.found);
  if (found && c.at_copy.found) {
    EXPECT_EQ(match.match_position, c.at_copy.position);
    EXPECT_EQ(match.best_length, kMaxMatch);
  }
  EXPECT_EQ(finder->first_difference, "");
}

TEST_P(PositionZeroRuns, SameStreamAndSameAnswerAtEveryPosition) {
  const Bytes in = MakePositionZeroRuns(GetParam(), 21);
  ExpectSamePack(in, GetParam().what);
  ExpectSameAtEveryPosition(in, GetParam().what);
  if (GetParam().at_copy.pinned) ExpectAtThePlantedCopy(in, GetParam());
}

INSTANTIATE_TEST_SUITE_P(RingPositionZero, PositionZeroRuns,
                         ::testing::ValuesIn(kPositionZeroRunCases),
                         [](const ::testing::TestParamInfo<PositionZeroRunCase>& info) {
                           return NameOf(info.param.what);
                         });

// Position by position on short inputs where many candidates tie or sit at the window's far end.
TEST(SameAtEveryPosition, ShortInputs) {
  ExpectSameAtEveryPosition(DriftingPeriod(6500, 4094, 22, 256), "period 4094");
  ExpectSameAtEveryPosition(DriftingPeriod(6500, 4097, 23, 3), "period 4097, three symbols");
  ExpectSameAtEveryPosition(RandomBytes(6500, 24, 2), "two symbols");
  ExpectSameAtEveryPosition(EnglishLikeText(6500, 25), "English-like text");
  ExpectSameAtEveryPosition(RunsAndPairs(6500, 26), "runs and pair runs");
}

}  // namespace
}  // namespace mes::second_generation
