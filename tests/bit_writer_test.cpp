// The BitWriter: bit order, token layouts, the dropped tail of the end token, and the bound on
// the output (of either count width).
#include "lib/stream/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/inputs.h"
#include "support/test_util.h"

namespace mes {
namespace {

using testing::Hex;

// Drives BitWriter with single bits, fields and whole tokens, then compares the stored bytes,
// usually as hex, and the writer's public state. A test hands the writer a buffer through Reset
// before the first bit, and the buffer must outlive the writing. Only completed bytes count as
// output: bits still waiting for their byte do not show in output_count, so several cases pad
// their tokens to a full byte.
template <typename Count>
std::vector<uint8_t> Written(const BitWriter<Count>& writer, const std::vector<uint8_t>& buffer) {
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + writer.output_count);
}

TEST(BitWriter, EighthBitStoresAByteWithTheFirstBitOnTop) {
  std::vector<uint8_t> buffer(4);
  BitWriter<uint32_t> writer;
  writer.Reset(buffer);
  // Seven bits leave the byte open, hence the count of 0 below. The eighth completes 1011 0001,
  // which is b1 with the first bit on top.
  for (uint32_t bit : {1, 0, 1, 1, 0, 0, 0})
    writer.PutBit(bit);
  EXPECT_EQ(writer.output_count, 0u);
  writer.PutBit(1);
  EXPECT_EQ(Hex(Written(writer, buffer)), "b1");
  EXPECT_EQ(writer.phase_mask, 1);
}

TEST(BitWriter, TokenLayouts) {
  struct Case {
    const char* what;
    void (*put)(BitWriter<uint32_t>&);
    const char* bytes;
  };
  // A literal is a 1 and 8 bits, a match a 0, 12 bits and 4 bits. The end token is 17 zeros, so
  // after literal a (9 bits) there are 26 bits: three bytes and 2 bits that are never stored.
  const Case cases[] = {
      // 26 bits; the last 2, zeros of the end token, are dropped.
      {"literal a then end", [](BitWriter<uint32_t>& w) { w.PutLiteral(0x61), w.PutEnd(); },
       "b0 80 00"},
      {"end at a byte boundary stores two zero bytes", [](BitWriter<uint32_t>& w) { w.PutEnd(); },
       "00 00"},
      // 0 000000000001 0100, then 7 one bits to complete the third byte.
      {"match (1, 4)",
       [](BitWriter<uint32_t>& w) {
         w.PutMatch(1, 4);
         w.PutBits(0x7F, 7);
       },
       "00 0a 7f"},
      {"match (4095, 15) is a 0 and sixteen 1 bits",
       [](BitWriter<uint32_t>& w) {
         w.PutMatch(4095, 15);
         w.PutBits(0, 7);
       },
       "7f ff 80"},
      // After a literal the next token begins at bit 1 of the second byte.
      {"tokens cross byte boundaries",
       [](BitWriter<uint32_t>& w) {
         w.PutLiteral(0xFF);
         w.PutLiteral(0x00);
         // Two literals take 18 bits; 6 more complete the third byte.
         w.PutBits(0, 6);
       },
       "ff c0 00"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(8);
    BitWriter<uint32_t> writer;
    writer.Reset(buffer);
    c.put(writer);
    EXPECT_EQ(Hex(Written(writer, buffer)), c.bytes) << c.what;
    EXPECT_FALSE(writer.overflow) << c.what;
  }
}

TEST(BitWriter, FieldsAtOnceLeaveTheSameStateAsBitByBit) {
  mes::testing::Rng rng(42);
  std::vector<uint8_t> fast_buffer(4096), slow_buffer(4096);
  BitWriter<uint32_t> fast, slow;
  fast.Reset(fast_buffer);
  slow.Reset(slow_buffer);
  for (int i = 0; i < 2000; ++i) {
    const int n = 1 + static_cast<int>(rng.Below(24));
    // The value keeps random bits above the n that are written, so PutBits must ignore them: the
    // slow writer gets only the low n bits, highest first.
    const uint32_t value = rng.Next();
    fast.PutBits(value, n);
    for (int b = n - 1; b >= 0; --b)
      slow.PutBit((value >> b) & 1);
    ASSERT_EQ(fast.accumulator, slow.accumulator) << i;
    ASSERT_EQ(fast.phase_mask, slow.phase_mask) << i;
    ASSERT_EQ(fast.output_count, slow.output_count) << i;
  }
  // Whole buffers are compared, so a stray store beyond the counted bytes would show too.
  EXPECT_EQ(fast_buffer, slow_buffer);
}

TEST(BitWriter, StateStartsAfreshOnReset) {
  std::vector<uint8_t> buffer(8);
  BitWriter<uint16_t> writer;
  writer.Reset(buffer);
  writer.PutLiteral(0x61);  // leaves 1 bit pending
  // If the pending bit survived this, the second stream would be shifted by one bit and the bytes
  // below would differ.
  writer.Reset(buffer);
  writer.PutLiteral(0x61);
  writer.PutEnd();
  EXPECT_EQ(Hex(Written(writer, buffer)), "b0 80 00");
}

TEST(BitWriter, NeverStoresPastItsSpanAndFlagsTheOverflow) {
  std::vector<uint8_t> buffer(4, 0xEE);
  BitWriter<uint32_t> writer;
  // The span covers 2 of the 4 bytes, so a store past it would still land inside the vector and
  // show as a changed 0xEE.
  writer.Reset(std::span<uint8_t>(buffer.data(), 2));
  writer.PutLiteral(0x61);
  writer.PutEnd();  // needs 3 bytes
  EXPECT_TRUE(writer.overflow);
  EXPECT_EQ(writer.output_count, 2u);
  EXPECT_EQ(buffer[2], 0xEE);
}

TEST(BitWriter, SixteenBitCountStopsAt65535Bytes) {
  // Larger than a 16-bit count can express, so the limit comes from the count type and not from
  // the buffer.
  std::vector<uint8_t> buffer(70000);
  BitWriter<uint16_t> writer;
  writer.Reset(buffer);
  EXPECT_EQ(writer.capacity, 65535);
  for (int i = 0; i < 65535; ++i)
    writer.PutBits(0xA5, 8);
  EXPECT_FALSE(writer.overflow);
  EXPECT_EQ(writer.output_count, 65535);
  // Byte 65536: a 16-bit count that went on would become 0 and make a full output look empty.
  writer.PutBits(0xA5, 8);
  EXPECT_TRUE(writer.overflow);
  EXPECT_EQ(writer.output_count, 65535);  // no wrap to 0
  EXPECT_EQ(buffer[0], 0xA5);
}

}  // namespace
}  // namespace mes
