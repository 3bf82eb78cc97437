// The unpacker on short streams of known content, token reading at the end of a file, the ring that
// carries over from file to file, and the output bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/unpack/reference_unpacker.h"
#include "lib/unpack/unpack_buffer.h"
#include "support/coders.h"
#include "support/test_util.h"

namespace mes::unpack {
namespace {

using mes::testing::Bytes;
using mes::testing::Hex;

using mes::testing::Unpacker;

struct StreamCase {
  const char* what;
  const char* mes;  // hex
  const char* script;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.what;
}

class StreamExamples : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamExamples, DecodeAsFirstFileOfARun) {
  EXPECT_EQ(Hex(Unpacker().Unpack(Bytes(GetParam().mes))), Hex(Bytes(GetParam().script)))
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Unpacker, StreamExamples,
    ::testing::Values(
        StreamCase{"match that copies what it has just produced", "b0 d8 ac 60 01 40 00",
                   "61 62 63 61 62 63 61 62 63"},
        StreamCase{"nine literals", "b0 d8 ac 76 1b 15 8e c3 62 b1 80 00",
                   "61 62 63 61 62 63 61 62 63"},
        StreamCase{"distance-1 match", "b0 80 05 00 00", "61 61 61 61 61 61 61"},
        StreamCase{"one literal", "b0 80 00", "61"}, StreamCase{"empty file", "", ""},
        StreamCase{"one byte", "b0", ""},
        StreamCase{"token in the last byte is not read", "b0 d8", "61"},
        StreamCase{"literal running into the last byte", "b0 d8 ac", "61 62"},
        StreamCase{"length code bits past the end read as 0", "b0 80 05", "61 61 61 61 61 61 61"},
        StreamCase{"bytes after the end token are ignored", "b0 80 00 ff ff ff", "61"},
        StreamCase{"ring position 0 ends even with length bits set", "b0 80 03 ff ff", "61"},
        StreamCase{"first match copies the zeroed ring", "a1 00 08 00 00", "42 00 00"},
        StreamCase{"match at ring position 4095 wraps to 0 and 1", "7f f8 80 00", "00 00 00"}));

TEST(Unpacker, RingCarriesOverToTheNextFile) {
  Unpacker run;
  // 0x41 three times: a literal and a distance-1 match of length 2.
  EXPECT_EQ(Hex(run.Unpack(mes::testing::StreamBuilder().Literal(0x41).Match(1, 2).End())),
            "41 41 41");
  EXPECT_EQ(Hex(run.Unpack(Bytes("a1 00 08 00 00"))), "42 41 41");
}

TEST(Unpacker, WritePositionWrapsAfter4095Bytes) {
  // 4095 literal bytes fill ring positions 1..4095; the next byte lands at ring position 0 and a
  // match at ring position 0 cannot be written, but a match at 4095 of length 3 reads 4095, 0, 1.
  std::vector<uint8_t> script;
  for (int i = 0; i < 4096; ++i)
    script.push_back(static_cast<uint8_t>(i * 7 + 1));
  std::vector<uint8_t> mes = mes::testing::LiteralStream(script);
  Unpacker run;
  EXPECT_EQ(run.Unpack(mes), script);
  EXPECT_EQ(run.state().write_position, 1);
  EXPECT_EQ(run.state().ring[0], script[4095]);
  EXPECT_EQ(run.state().ring[4095], script[4094]);
}

TEST(Unpacker, CopiesAcrossRingPositionZeroAndFromTheWritePosition) {
  // 4096 distinct-ish literals fill the whole ring; then a match at ring position 4095 reads
  // 4095, 0 and 1 (position 1 already overwritten by the match itself), and a match at the write
  // position copies the bytes produced 4096 earlier. The model: produced byte n + k equals
  // produced byte n + k - d with d = ((n - p) mod 4096) + 1.
  std::vector<uint8_t> produced;
  mes::testing::StreamBuilder builder;
  for (int i = 0; i < 4096; ++i) {
    produced.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    builder.Literal(produced.back());
  }
  auto copy = [&](uint16_t position, uint32_t length) {
    builder.Match(position, length);
    const size_t n = produced.size();
    const size_t d = ((n - position) % 4096) + 1;
    for (uint32_t k = 0; k < length; ++k)
      produced.push_back(produced[n + k - d]);
  };
  copy(4095, 3);
  copy(static_cast<uint16_t>((produced.size() + 1) % 4096), 5);  // d = 4096
  copy(4090, 17);
  const std::vector<uint8_t> out = Unpacker().Unpack(builder.End());
  EXPECT_EQ(out, produced);
  EXPECT_EQ(out[4096], out[4094]);
  EXPECT_EQ(out[4098], out[4094]);  // read after the same match stored it
  EXPECT_EQ(out[4099], out[3]);
}

TEST(Unpacker, NeverStoresPastTheOutputAndFlagsTheOverflow) {
  // A literal then distance-1 matches of 17 bytes: 1 + 17 * 3 = 52 bytes.
  const std::vector<uint8_t> mes =
      mes::testing::StreamBuilder().Literal('x').Match(1, 17).Match(1, 17).Match(1, 17).End();
  UnpackerState state;
  std::vector<uint8_t> exact(52);
  CodeResult result = UnpackBuffer(state, mes, exact);
  EXPECT_FALSE(result.overflow);
  EXPECT_EQ(result.count, 52u);

  std::vector<uint8_t> small(53, 0xEE);
  result = UnpackBuffer(state, mes, std::span<uint8_t>(small.data(), 51));
  EXPECT_TRUE(result.overflow);
  EXPECT_EQ(result.count, 51u);
  EXPECT_EQ(small[51], 0xEE);
}

// Runs of 1 to 14 literals (the decoder takes up to six at once), each followed by a match:
// decoded whole, the stream gives what the reference gives, and decoded in stretches from every
// token start up to every count, each stretch stops at the first token that starts at or past
// that count, also inside a run of literals, with the bytes of the whole decode.
TEST(Unpacker, StretchesStopAtTheirTokenInsideRunsOfLiterals) {
  mes::testing::StreamBuilder builder;
  std::vector<StreamPoint> points{StreamPoint{}};
  const auto next = [&](uint32_t bits, uint32_t bytes) {
    points.push_back(StreamPoint{points.back().bit + bits, points.back().count + bytes});
  };
  for (uint32_t run = 1; run <= 14; ++run) {
    for (uint32_t k = 0; k < run; ++k) {
      builder.Literal(static_cast<uint8_t>('a' + (run * 7 + k) % 26));
      next(kLiteralBits, 1);
    }
    // A copy from `run` bytes back (position = count + 1 - distance), of 2 to 17 bytes.
    const uint32_t length = 2 + run % 16;
    builder.Match(static_cast<uint16_t>(points.back().count + 1 - run), length);
    next(kMatchBits, length);
  }
  const std::vector<uint8_t> mes = builder.End();
  const uint32_t total = points.back().count;

  UnpackerState fast_state;
  UnpackerState reference_state;
  std::vector<uint8_t> script(4096);
  std::vector<uint8_t> reference(4096);
  const CodeResult whole = UnpackBuffer(fast_state, mes, script);
  const CodeResult by_reference = ReferenceUnpackBuffer(reference_state, mes, reference);
  ASSERT_EQ(whole.count, total);
  ASSERT_EQ(by_reference.count, total);
  script.resize(total);
  reference.resize(total);
  ASSERT_EQ(script, reference);

  const HistoryRing zero;
  std::vector<uint8_t> out(4096);
  for (size_t j = 0; j + 1 < points.size(); ++j) {
    const StreamPoint from = points[j];
    size_t stop = j + 1;
    for (uint32_t until = from.count + 1; until <= total; ++until) {
      while (points[stop].count < until)
        ++stop;
      std::copy(script.begin(), script.begin() + from.count, out.begin());
      const StretchResult result = UnpackStretch(zero, mes, from, until, out);
      SCOPED_TRACE("from token " + std::to_string(j) + " until " + std::to_string(until));
      ASSERT_FALSE(result.overflow);
      ASSERT_FALSE(result.ended);
      ASSERT_EQ(result.end.bit, points[stop].bit);
      ASSERT_EQ(result.end.count, points[stop].count);
      ASSERT_TRUE(std::equal(script.begin() + from.count, script.begin() + result.end.count,
                             out.begin() + from.count));
    }
  }
}

}  // namespace
}  // namespace mes::unpack
