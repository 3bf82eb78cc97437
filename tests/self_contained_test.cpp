// Whether a stream copies from before its own start: hand-made streams around the bounds of a
// match's reach, the decoder itself as the judge over generated streams (and what the fast
// unpacker says of the streams it decodes), and the streams of both packers.
#include "lib/unpack/self_contained.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/second_generation/fast_match_finder.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::unpack {
namespace {

using mes::testing::Bytes;
using mes::testing::StreamBuilder;

// `count` bytes produced by this stream: a literal, then distance-1 matches.
StreamBuilder& Produce(StreamBuilder& builder, uint32_t count) {
  builder.Literal('x');
  for (uint32_t left = count - 1; left > 0;) {
    const uint32_t step = left >= 17 ? 17 : (left >= 2 ? left : 0);
    if (step == 0) {
      builder.Literal('y');
      --left;
    } else {
      builder.Match(static_cast<uint16_t>((count - left) & kRingMask), step);
      left -= step;
    }
  }
  return builder;
}

struct Case {
  const char* what;
  std::vector<uint8_t> stream;
  bool self_contained;
};

TEST(SelfContained, HandMadeStreams) {
  StreamBuilder b[8];
  const Case cases[] = {
      {"empty file", {}, true},
      {"end token alone", Bytes("00 00"), true},
      {"literals alone", mes::testing::LiteralStream(mes::testing::Text("abc")), true},
      // Produced byte n lies at ring position n + 1: position 1 holds the first byte.
      {"copy of the byte just produced", b[0].Literal('a').Match(1, 17).End(), true},
      {"copy of the first two of three bytes",
       b[1].Literal('a').Literal('b').Literal('c').Match(1, 2).End(), true},
      {"first token a match", b[2].Match(1, 3).End(), false},
      {"copy of the position that the next byte takes", b[3].Literal('a').Match(2, 2).End(), false},
      {"a later match reaches back", b[4].Literal('a').Match(1, 2).Match(4095, 2).End(), false},
      // The 17 bits of a match past the end read as 0 where the file ends: still a match.
      {"match cut short by the end of the file", Bytes("00 80"), false},
      {"token in the last byte is not read", Bytes("00"), true},
      {"match after the end token is not read", Bytes("b0 80 00 00 80 00"), true},
      // With 4094 bytes produced, position 4095 would hold the next byte; position 1 holds the
      // first one, the farthest a match reaches back.
      {"4094 bytes, then a match of the next position", Produce(b[5], 4094).Match(4095, 2).End(),
       false},
      {"4094 bytes, then a match of the first one", Produce(b[6], 4094).Match(1, 2).End(), true},
      // From 4095 bytes on every position but 0 holds a byte of the stream.
      {"4095 bytes, then a match of the last one", Produce(b[7], 4095).Match(4095, 2).End(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSelfContained(c.stream), c.self_contained) << c.what;
  }
}

// A stream that copies from before its start gives other bytes after another ring: the decoder,
// run once after a ring of zeros and once after a ring of 0xFF, tells. Streams of literals and of
// matches whose reach is drawn around the number of bytes produced so far.
TEST(SelfContained, AgreesWithTheDecoderOverTwoRings) {
  mes::testing::Rng rng(18);
  int reaching = 0;
  for (int n = 0; n < 3000; ++n) {
    StreamBuilder builder;
    uint32_t count = 0;
    const int tokens = 1 + static_cast<int>(rng.Below(n < 2000 ? 12 : 400));
    for (int t = 0; t < tokens; ++t) {
      if (rng.Below(3) == 0) {
        builder.Literal(static_cast<uint8_t>(rng.Below(256)));
        ++count;
        continue;
      }
      // Mostly reaches within the bytes produced; now and then one beyond them, often by a
      // single byte.
      const bool beyond = rng.Below(2 * static_cast<uint32_t>(tokens)) == 0;
      if (count == 0 && !beyond) continue;
      const uint32_t reach =
          beyond ? std::min(count + 1 + (rng.Below(2) == 0 ? 0 : rng.Below(kRingSize)), kRingSize)
                 : 1 + rng.Below(count);
      const uint16_t position = static_cast<uint16_t>((count + 1 - reach) & kRingMask);
      if (position == kEndPosition) continue;
      const uint32_t length = kMinMatch + rng.Below(kMaxMatch - kMinMatch + 1);
      builder.Match(position, length);
      count += length;
    }
    const std::vector<uint8_t> stream = builder.End();
    mes::testing::Unpacker zeros;
    mes::testing::Unpacker ones;
    ones.state().ring.bytes.fill(0xFF);
    const bool same = zeros.Unpack(stream) == ones.Unpack(stream);
    ASSERT_EQ(IsSelfContained(stream), same) << n << ": " << mes::testing::Tokens(stream);
    // The fast unpacker tells the same of the stream it has just decoded, also where a match that
    // reaches back is cut by the end of the output.
    ASSERT_EQ(zeros.state().read_ring, !same) << n << ": " << mes::testing::Tokens(stream);
    const std::vector<uint8_t> whole = zeros.Unpack(stream);
    if (whole.size() > 1) {
      mes::testing::Unpacker cut;
      cut.Unpack(stream, whole.size() - 1);
      ASSERT_EQ(cut.state().read_ring, !same) << n << ": " << mes::testing::Tokens(stream);
    }
    reaching += same ? 0 : 1;
  }
  // Both kinds were met often.
  EXPECT_GT(reaching, 200);
  EXPECT_LT(reaching, 2700);
}

// The second-generation packer never copies from before a file's start; the first-generation one
// does, where a file repeats what the files before it in the run hold.
TEST(SelfContained, StreamsOfBothPackers) {
  mes::testing::Packer<second_generation::PackerState, second_generation::FastMatchFinder> second;
  mes::testing::Packer<first_generation::PackerState, first_generation::FastMatchFinder> first;
  const std::vector<uint8_t> text = mes::testing::EnglishLikeText(6000, 3);
  // A stretch that the ring still holds after the text, and bytes that the text never holds.
  const std::vector<uint8_t> part(text.end() - 1500, text.end() - 900);
  const std::vector<uint8_t> own(40, 0x01);
  for (const std::vector<uint8_t>* script : {&text, &part, &own}) {
    EXPECT_TRUE(IsSelfContained(second.Pack(*script)));
  }
  EXPECT_TRUE(IsSelfContained(first.Pack(text)));
  EXPECT_FALSE(IsSelfContained(first.Pack(part)));
  EXPECT_TRUE(IsSelfContained(first.Pack(own)));
}

}  // namespace
}  // namespace mes::unpack
