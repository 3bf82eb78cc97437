// What a stream is, told without unpacking it: hand-made streams around the end token's bounds,
// the token reader and the fast unpacker as judges over random streams and every cut of packed
// ones, and the streams of both packers.
#include "lib/unpack/stream_info.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/unpack/token_reader.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::unpack {
namespace {

using mes::testing::Bytes;
using mes::testing::StreamBuilder;

std::vector<uint8_t> Cut(std::vector<uint8_t> stream, size_t size) {
  stream.resize(size);
  return stream;
}

// A stream of `count` bytes of 'x': copies of the byte just produced, a literal where that byte
// lies at ring position 0 (which is the end token).
std::vector<uint8_t> Repeats(uint32_t count) {
  StreamBuilder builder;
  for (uint32_t produced = 0; produced < count;) {
    const uint16_t position = static_cast<uint16_t>(produced & kRingMask);
    if (position == kEndPosition || count - produced < kMaxMatch) {
      builder.Literal('x');
      ++produced;
    } else {
      builder.Match(position, kMaxMatch);
      produced += kMaxMatch;
    }
  }
  return builder.End();
}

TEST(StreamInfo, HandMadeStreamsTellTheirSizesTheirRingAndTheirEnd) {
  StreamBuilder b[4];
  const std::vector<uint8_t> seven = b[0].Literal('a')
                                         .Literal('b')
                                         .Literal('c')
                                         .Literal('d')
                                         .Literal('e')
                                         .Literal('f')
                                         .Literal('g')
                                         .End();
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t packed, unpacked;
    bool reads_ring, ends;
  } cases[] = {
      {"empty file", {}, 0, 0, false, false},
      {"one byte holds no token", Bytes("00"), 1, 0, false, false},
      {"end token alone", Bytes("00 00"), 2, 0, false, true},
      {"bytes after the end token are not the stream's", Bytes("00 00 ff ff"), 2, 0, false, true},
      // A literal and the end token: 26 bits, stored in 3 bytes.
      {"literal and end token", Bytes("b0 80 00"), 3, 1, false, true},
      {"literal cut before its end token", Bytes("b0 80"), 2, 1, false, false},
      // Seven literals end at bit 63: the end token's 17 bits are stored in 10 bytes. With 9 the
      // zeros read past the end make an end token that no writer stored.
      {"seven literals and their end token", seven, 10, 7, false, true},
      {"seven literals, zeros past the end", Cut(seven, 9), 9, 7, false, false},
      {"a match of the ring", b[1].Match(1, 3).End(), 4, 3, true, true},
      {"a match of its own bytes", b[2].Literal('a').Match(1, 17).End(), 5, 18, false, true},
      {"a match cut short by the end of the file", Bytes("00 80"), 2, 2, true, false},
      {"the largest script", Repeats(kScriptLimit),
       static_cast<uint32_t>(Repeats(kScriptLimit).size()), kScriptLimit, false, true},
  };
  for (const auto& c : cases) {
    const StreamInfo info = ReadStreamInfo(c.stream, kScriptLimit);
    EXPECT_EQ(info.packed_size, c.packed) << c.what;
    EXPECT_EQ(info.unpacked_size, c.unpacked) << c.what;
    EXPECT_EQ(info.reads_ring, c.reads_ring) << c.what;
    EXPECT_EQ(info.ends_with_end_token, c.ends) << c.what;
    EXPECT_FALSE(info.too_large) << c.what;
  }
  EXPECT_TRUE(ReadStreamInfo(Repeats(kScriptLimit + 1), kScriptLimit).too_large);
  EXPECT_TRUE(ReadStreamInfo(Repeats(kScriptLimit + 17), kScriptLimit).too_large);
  EXPECT_TRUE(ReadStreamInfo(b[3].Literal('a').Literal('b').End(), 1).too_large);
}

// The facts as the token reader (one bit at a time) and the fast unpacker give them.
void ExpectAgreement(const std::vector<uint8_t>& stream, const std::string& what) {
  const StreamInfo info = ReadStreamInfo(stream, kScriptLimit);
  // The token reader: where the end token begins, if one is read before the input runs out.
  BitReader reader;
  reader.Reset(stream);
  uint64_t bit = 0;
  bool end_read = false;
  while (reader.HasInput()) {
    Token token;
    ReadToken(reader, token);
    if (token.length == kEndToken) {
      end_read = true;
      break;
    }
    bit += token.length == 0 ? kLiteralBits : kMatchBits;
  }
  const bool stored = end_read && (bit + kEndBits) / 8 <= stream.size();
  ASSERT_EQ(info.ends_with_end_token, stored) << what;
  ASSERT_EQ(info.packed_size, stored ? (bit + kEndBits) / 8 : stream.size()) << what;
  // The unpacker: the same size and the same reach into the ring, whatever ring it starts from.
  mes::testing::Unpacker unpacker;
  unpacker.state().ring.bytes.fill(0x5A);
  CodeResult result;
  const std::vector<uint8_t> script = unpacker.Unpack(stream, kScriptLimit, &result);
  ASSERT_EQ(info.too_large, result.overflow) << what;
  if (result.overflow) return;
  ASSERT_EQ(info.unpacked_size, result.count) << what;
  ASSERT_EQ(info.reads_ring, unpacker.state().read_ring) << what;
  // What follows the stream's bytes changes nothing of what it unpacks to.
  mes::testing::Unpacker taken;
  taken.state().ring.bytes.fill(0x5A);
  ASSERT_EQ(taken.Unpack(Cut(stream, info.packed_size)), script) << what;
}

TEST(StreamInfo, AgreesWithTheTokenReaderAndTheUnpackerOnRandomBytes) {
  mes::testing::Rng rng(26);
  for (int n = 0; n < 20000; ++n) {
    const size_t size = rng.Below(n < 19000 ? 24 : 3000);
    std::vector<uint8_t> stream(size);
    // Many zero bits, so that end tokens and matches of the ring come often.
    for (uint8_t& byte : stream)
      byte = rng.Below(3) == 0 ? 0 : static_cast<uint8_t>(rng.Below(256));
    ExpectAgreement(stream, "random stream " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

TEST(StreamInfo, EveryCutOfPackedStreamsAgreesAndOnlyTheWholeStreamsEnd) {
  mes::testing::Packer<second_generation::PackerState, second_generation::FastMatchFinder> second;
  mes::testing::Packer<first_generation::PackerState, first_generation::FastMatchFinder> first;
  const std::vector<uint8_t> text = mes::testing::EnglishLikeText(3000, 7);
  const std::vector<uint8_t> part(text.begin() + 500, text.begin() + 1400);
  first.Pack(text);
  const std::vector<std::vector<uint8_t>> streams = {second.Pack(text), second.Pack({}),
                                                     first.Pack(part)};
  int cuts_that_end = 0;
  for (size_t s = 0; s < streams.size(); ++s) {
    const std::vector<uint8_t>& stream = streams[s];
    const StreamInfo whole = ReadStreamInfo(stream, kScriptLimit);
    EXPECT_TRUE(whole.ends_with_end_token) << s;
    EXPECT_EQ(whole.packed_size, stream.size()) << s;
    EXPECT_EQ(whole.reads_ring, s == 2) << s;
    for (size_t size = 0; size <= stream.size(); ++size) {
      ExpectAgreement(Cut(stream, size),
                      "stream " + std::to_string(s) + " cut to " + std::to_string(size));
      if (HasFatalFailure()) return;
      if (size < stream.size())
        cuts_that_end += ReadStreamInfo(Cut(stream, size), kScriptLimit).ends_with_end_token;
    }
  }
  // A cut looks whole only where it leaves out the last bits of a match of ring position 1 to 7,
  // which then read as zeros: seldom.
  EXPECT_LT(cuts_that_end, 10);
}

}  // namespace
}  // namespace mes::unpack
