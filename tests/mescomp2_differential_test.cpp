// The indexed match finder against the plain window scan: both pack the same inputs through
// PackBuffer and must give the same MES bytes. Every call of FindMatch on the way is compared
// too, so a difference is reported at the coding position where it starts.
//
// The inputs aim at what the index could get wrong: many equal candidates (small alphabets, runs,
// two-byte repetitions, text), occurrences at the far end of the window (periods of 4094 to 4098),
// and the attempt that starts at ring position 0, which is never taken but can end the search or,
// after 256 matched bytes, make the scan skip the next 255 slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "mescomp2/reference_match_finder.h"
#include "mesexpand/unpack_buffer.h"
#include "support/inputs.h"

namespace mes::mescomp2 {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::EnglishLikeText;
using mes::testing::RandomBytes;
using mes::testing::Rng;
using mes::testing::ScriptLikeBinary;

std::string Describe(const char* who, bool found, const Match& match) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s: %s, length %u, position %u", who, found ? "match" : "none",
                match.best_length, match.match_position);
  return buf;
}

// Answers as the plain scan, and remembers the first call where the indexed finder disagrees
// (same return value, same best length, and the same position whenever there is a match).
struct CheckedFinder {
  ReferenceMatchFinder literal;
  FastMatchFinder fast;
  std::string first_difference;
  uint32_t calls = 0;

  void Reset(std::span<const uint8_t> in) {
    literal.Reset(in);
    fast.Reset(in);
  }

  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p, uint16_t r,
                 Match& match) {
    ++calls;
    Match fast_match = match;
    const bool fast_found = fast.FindMatch(ring, in, p, r, fast_match);
    const bool found = literal.FindMatch(ring, in, p, r, match);
    if (first_difference.empty() &&
        (found != fast_found || match.best_length != fast_match.best_length ||
         (found && match.match_position != fast_match.match_position))) {
      first_difference = "at coding position " + std::to_string(p) + " (last position " +
                         std::to_string(r) + ", " + std::to_string(in.size() - p) +
                         " bytes left): " + Describe("plain", found, match) + "; " +
                         Describe("indexed", fast_found, fast_match);
    }
    return found;
  }
};

// Both packers for the whole test program, as the real one keeps them: the ring carries over
// from input to input, which the streams must not notice.
struct Packers {
  PackerState checked_state;
  PackerState fast_state;
  CheckedFinder checked;
  FastMatchFinder fast;
  mesexpand::UnpackerState unpacker;
};

Packers& Shared() {
  static const std::unique_ptr<Packers> packers = std::make_unique<Packers>();
  return *packers;
}

Bytes Pack(PackerState& state, auto& finder, const Bytes& in) {
  Bytes out((9 * in.size() + 17) / 8 + 1);
  const CodeResult result = PackBuffer(state, finder, in, out);
  EXPECT_FALSE(result.overflow);
  out.resize(result.count);
  return out;
}

// Packs `in` both ways and requires the same stream, which unpacks to `in`.
void ExpectSamePack(const Bytes& in, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes");
  Packers& packers = Shared();
  packers.checked.first_difference.clear();
  const Bytes plain = Pack(packers.checked_state, packers.checked, in);
  const Bytes fast = Pack(packers.fast_state, packers.fast, in);
  EXPECT_EQ(packers.checked.first_difference, "");
  if (plain != fast) {
    const auto diff = std::mismatch(plain.begin(), plain.end(), fast.begin(), fast.end());
    ADD_FAILURE() << "streams differ from byte " << (diff.first - plain.begin()) << " (sizes "
                  << plain.size() << " and " << fast.size() << ")";
  }
  Bytes back(in.size() + 1);
  const CodeResult result = mesexpand::UnpackBuffer(packers.unpacker, fast, back);
  back.resize(result.count);
  EXPECT_TRUE(back == in) << "the stream does not unpack to its input";
}

// Calls both finders at every coding position from 1 on (not only where tokens begin), with the
// ring filled as the packing loop fills it, and reports the first position where they disagree.
void ExpectSameAtEveryPosition(const Bytes& in, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes");
  static const std::unique_ptr<CheckedFinder> finder = std::make_unique<CheckedFinder>();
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

void AppendRandom(Bytes& out, Rng& rng, uint32_t n, uint32_t alphabet, uint8_t first = 0) {
  for (uint32_t i = 0; i < n; ++i)
    out.push_back(static_cast<uint8_t>(first + rng.Below(alphabet)));
}

// Runs of one byte and of two bytes in turn (a few longer than 256), random stretches, and copies
// of earlier stretches from anywhere up to a little beyond the window.
Bytes RunsAndPairs(size_t n, uint32_t seed) {
  Rng rng(seed);
  Bytes out;
  while (out.size() < n) {
    const uint32_t kind = rng.Below(4);
    const uint32_t len = rng.Below(8) == 0 ? 250 + rng.Below(100) : 1 + rng.Below(40);
    if (kind == 0) {
      out.insert(out.end(), len, static_cast<uint8_t>(rng.Below(4)));
    } else if (kind == 1) {
      const uint8_t a = static_cast<uint8_t>(rng.Below(4)), b = static_cast<uint8_t>(rng.Below(4));
      for (uint32_t i = 0; i < len; ++i)
        out.push_back(i % 2 ? b : a);
    } else if (kind == 2 || out.size() < 64) {
      AppendRandom(out, rng, 1 + rng.Below(12), 16);
    } else {
      const size_t from =
          out.size() - 1 - rng.Below(static_cast<uint32_t>(std::min<size_t>(out.size(), 4400)));
      for (uint32_t i = 0; i < len && i < 40; ++i)
        out.push_back(out[from + i]);
    }
  }
  out.resize(n);
  return out;
}

// A random block of `period` bytes repeated, with a byte changed here and there, so that the
// occurrence one period back is long but not always 17 bytes.
Bytes Periodic(size_t n, uint32_t period, uint32_t seed, uint32_t alphabet) {
  Rng rng(seed);
  Bytes out;
  AppendRandom(out, rng, period, alphabet);
  while (out.size() < n) {
    const uint8_t byte = out[out.size() - period];
    out.push_back(rng.Below(61) == 0 ? static_cast<uint8_t>(rng.Below(alphabet)) : byte);
  }
  return out;
}

// Builds inputs around the input indices that sit at ring position 0 (4095, 8191, ...): filler
// bytes below 100, a marker byte of 200 or more before each planted copy so that a token begins
// exactly at its first byte, and blocks planted at and around ring position 0.
class ZeroSlotBuilder {
 public:
  explicit ZeroSlotBuilder(uint32_t seed) : rng_(seed) {}

  ZeroSlotBuilder& FillTo(size_t index) {
    while (out_.size() < index)
      out_.push_back(static_cast<uint8_t>(rng_.Below(100)));
    return *this;
  }
  ZeroSlotBuilder& Run(uint32_t n, uint8_t byte = 150) {
    out_.insert(out_.end(), n, byte);
    return *this;
  }
  ZeroSlotBuilder& Block(uint32_t n) {
    AppendRandom(out_, rng_, n, 56, 100);
    return *this;
  }
  // A marker, then a copy of `n` bytes from index `from`.
  ZeroSlotBuilder& MarkedCopy(size_t from, uint32_t n) {
    out_.push_back(static_cast<uint8_t>(200 + marker_++ % 56));
    for (uint32_t i = 0; i < n; ++i)
      out_.push_back(out_[from + i]);
    return *this;
  }
  size_t size() const { return out_.size(); }
  Bytes Take() { return std::move(out_); }

 private:
  Rng rng_;
  Bytes out_;
  uint32_t marker_ = 0;
};

// A run of `first` bytes planted at ring position 0 (input index `anchor`), then a marker and a
// run of `second` bytes starting `distance` bytes after the anchor, then `tail` filler bytes.
// With the second run at coding position p = anchor + distance the attempt at ring position 0
// matches min(first, second) bytes; the attempt bound there is floor((distance - 2) / 2) + 1.
struct ZeroSlotRunCase {
  const char* what;
  uint32_t anchor;
  uint32_t distance;
  uint32_t first;
  uint32_t second;
  uint32_t tail;
};

Bytes MakeZeroSlotRuns(const ZeroSlotRunCase& c, uint32_t seed) {
  ZeroSlotBuilder b(seed);
  b.FillTo(c.anchor).Run(c.first).FillTo(c.anchor + c.distance - 1);
  b.MarkedCopy(c.anchor, 0).Run(c.second);
  b.FillTo(b.size() + c.tail);
  return b.Take();
}

const ZeroSlotRunCase kZeroSlotRunCases[] = {
    {"256 bytes at slot 0 wrap the length; the scan goes on 256 slots later", 4095, 600, 400, 300,
     200},
    {"exactly 256 bytes wrap", 4095, 600, 400, 256, 200},
    {"255 bytes do not wrap; the next slot wins", 4095, 600, 400, 255, 200},
    {"the run at slot 0 is the shorter one", 4095, 600, 200, 300, 200},
    {"the slot 0 attempt reaches its bound and ends the search", 4095, 300, 200, 200, 200},
    {"the slot 0 attempt stays below its bound", 4095, 300, 100, 200, 200},
    {"bound 255 at distance 511: the search ends", 4095, 511, 400, 400, 200},
    {"bound 256 at distance 512: the length wraps", 4095, 512, 400, 400, 200},
    {"bound 256 at distance 513: the length wraps", 4095, 513, 400, 400, 200},
    {"distance 4096: slot 0 is the oldest slot", 4095, 4096, 600, 600, 200},
    {"the second window's slot 0", 8191, 700, 500, 400, 100},
    {"the slot 0 attempt reaches the end of the input", 4095, 1000, 400, 100, 0},
    {"the input ends 256 bytes after the wrap point", 4095, 1000, 400, 256, 0},
    {"the input ends at 257 bytes", 4095, 1000, 400, 257, 0},
    {"two bytes left", 4095, 1000, 400, 2, 0},
    {"one byte left", 4095, 1000, 400, 1, 0},
};

// Random blocks planted across, at and just after ring position 0, and copied later.
Bytes ZeroSlotBlocks(uint32_t seed) {
  ZeroSlotBuilder b(seed);
  for (uint32_t anchor : {4095u, 8191u, 12287u}) {
    b.FillTo(anchor - 12).Block(60);
    for (uint32_t shift : {0u, 12u, 11u, 13u, 1u, 5u}) {
      b.FillTo(b.size() + 20 + shift * 7);
      b.MarkedCopy(anchor - 12 + shift, 30);
    }
    // A younger copy of the block from slot 0 on: the copies of it that follow must use it.
    b.FillTo(b.size() + 50);
    const size_t younger = b.size() + 1;
    b.MarkedCopy(anchor, 30);
    for (int i = 0; i < 3; ++i) {
      b.FillTo(b.size() + 30);
      b.MarkedCopy(younger, 30);
    }
  }
  b.FillTo(b.size() + 300);
  return b.Take();
}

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

struct GeneratedCase {
  const char* what;
  Bytes (*make)();
};

class SamePack : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(SamePack, BothFindersGiveTheSameStream) {
  ExpectSamePack(GetParam().make(), GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, SamePack,
    ::testing::Values(
        GeneratedCase{"random bytes", [] { return RandomBytes(16000, 1); }},
        GeneratedCase{"two symbols", [] { return RandomBytes(12000, 2, 2); }},
        GeneratedCase{"three symbols", [] { return RandomBytes(12000, 3, 3); }},
        GeneratedCase{"four symbols", [] { return RandomBytes(12000, 4, 4); }},
        GeneratedCase{"English-like text", [] { return EnglishLikeText(30000, 5); }},
        GeneratedCase{"script-like binary", [] { return ScriptLikeBinary(30000, 6); }},
        GeneratedCase{"runs and pair runs", [] { return RunsAndPairs(20000, 7); }},
        GeneratedCase{"one byte throughout", [] { return Bytes(9000, 0x41); }},
        GeneratedCase{"two bytes in turn", [] { return Periodic(9000, 2, 8, 256); }},
        GeneratedCase{"period 4094", [] { return Periodic(14000, 4094, 9, 256); }},
        GeneratedCase{"period 4095", [] { return Periodic(14000, 4095, 10, 256); }},
        GeneratedCase{"period 4096", [] { return Periodic(14000, 4096, 11, 256); }},
        GeneratedCase{"period 4097", [] { return Periodic(14000, 4097, 12, 256); }},
        GeneratedCase{"period 4098", [] { return Periodic(14000, 4098, 13, 256); }},
        GeneratedCase{"period 4095, four symbols", [] { return Periodic(14000, 4095, 14, 4); }},
        GeneratedCase{"blocks across ring position 0", [] { return ZeroSlotBlocks(15); }},
        GeneratedCase{"4096 bytes", [] { return EnglishLikeText(4096, 16); }},
        GeneratedCase{"4097 bytes", [] { return EnglishLikeText(4097, 17); }},
        GeneratedCase{"4097 bytes, the last repeats the first",
                      [] {
                        Bytes in = RandomBytes(4097, 18);
                        in[4096] = in[0];
                        return in;
                      }},
        GeneratedCase{"4096 bytes twice",
                      [] {
                        Bytes in = RandomBytes(4096, 19, 200);
                        // No byte equals one of the two before it, so only the window can match.
                        for (size_t i = 2; i < in.size(); ++i) {
                          while (in[i] == in[i - 1] || in[i] == in[i - 2])
                            in[i] = static_cast<uint8_t>(in[i] + 7);
                        }
                        in.insert(in.end(), in.begin(), in.end());
                        return in;
                      }}),
    [](const ::testing::TestParamInfo<GeneratedCase>& info) { return NameOf(info.param.what); });

TEST(SamePack, LargestInput) {
  ExpectSamePack(ScriptLikeBinary(105004, 20), "script-like binary of the largest size");
}

// The frame refuses such files; the finder still answers as the scan does.
TEST(SamePack, LargerThanTheFrameAccepts) {
  ExpectSamePack(EnglishLikeText(105100, 27), "English-like text past the largest size");
}

class ZeroSlotRuns : public ::testing::TestWithParam<ZeroSlotRunCase> {};

TEST_P(ZeroSlotRuns, SameStreamAndSameAnswerAtEveryPosition) {
  const Bytes in = MakeZeroSlotRuns(GetParam(), 21);
  ExpectSamePack(in, GetParam().what);
  ExpectSameAtEveryPosition(in, GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(RingPositionZero, ZeroSlotRuns, ::testing::ValuesIn(kZeroSlotRunCases),
                         [](const ::testing::TestParamInfo<ZeroSlotRunCase>& info) {
                           return NameOf(info.param.what);
                         });

// The plain scan at the planted copy itself, so that the cases above test what they claim.
TEST(ZeroSlotRuns, ThePlantedCopyMeetsTheSlot0Attempt) {
  struct Expected {
    const ZeroSlotRunCase& c;
    bool found;
    uint16_t position;
  };
  const Expected expected[] = {
      {kZeroSlotRunCases[0], true, 256},  // wrapped: the run goes on at slot 256
      {kZeroSlotRunCases[1], true, 256}, {kZeroSlotRunCases[2], true, 1},  // no wrap: the next slot
      {kZeroSlotRunCases[4], false, 0},   // the search ends before any other slot
      {kZeroSlotRunCases[6], false, 0},   // bound 255 ends it
      {kZeroSlotRunCases[7], true, 256},  // bound 256 wraps
      {kZeroSlotRunCases[11], false, 0},  // the end of the input ends it
  };
  static const std::unique_ptr<CheckedFinder> finder = std::make_unique<CheckedFinder>();
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.c.what);
    const Bytes in = MakeZeroSlotRuns(e.c, 21);
    const uint32_t p = e.c.anchor + e.c.distance;
    ASSERT_EQ(in[p - 1] >= 200, true);
    HistoryRing ring;
    for (uint32_t k = 0; k < p; ++k)
      ring[(k + 1) & kRingMask] = in[k];
    finder->first_difference.clear();
    finder->Reset(in);
    Match match;
    const bool found = finder->FindMatch(ring, in, p, static_cast<uint16_t>(p & kRingMask), match);
    EXPECT_EQ(found, e.found);
    if (found && e.found) {
      EXPECT_EQ(match.match_position, e.position);
      EXPECT_EQ(match.best_length, kMaxMatch);
    }
    EXPECT_EQ(finder->first_difference, "");
  }
}

// Position by position on short inputs where many candidates tie or sit at the window's far end.
TEST(SameAtEveryPosition, ShortInputs) {
  ExpectSameAtEveryPosition(Periodic(6500, 4094, 22, 256), "period 4094");
  ExpectSameAtEveryPosition(Periodic(6500, 4097, 23, 3), "period 4097, three symbols");
  ExpectSameAtEveryPosition(RandomBytes(6500, 24, 2), "two symbols");
  ExpectSameAtEveryPosition(EnglishLikeText(6500, 25), "English-like text");
  ExpectSameAtEveryPosition(RunsAndPairs(6500, 26), "runs and pair runs");
}

}  // namespace
}  // namespace mes::mescomp2
