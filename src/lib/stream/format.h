// The packed stream that every tool writes or reads.
//
// A MES file is one LZSS bit stream and nothing else: no header, no length, no checksum. Bits are
// packed most significant first. Every token starts with a flag bit:
//
//   literal  1 bbbbbbbb                 one byte in clear (9 bits)
//   match    0 pppppppppppp cccc        copy c + 2 bytes from ring position p (17 bits)
//   end      0 000000000000 0000        ring position 0 is never a copy
//
// Writer and reader keep a HistoryRing of the last 4096 bytes produced (history_ring.h). The
// write position starts at 1 for every stream, so produced byte n of a stream lies at ring
// position (n + 1) mod 4096.
//
// This header also holds the limits that the tools share: the largest script file and the
// largest MES file that any tool handles, and the bound of a stream in literal tokens alone.
#pragma once

#include <cstdint>

namespace mes {

inline constexpr uint32_t kRingSize = 4096;
inline constexpr uint16_t kRingMask = 0xFFF;
inline constexpr int kPositionBits = 12;
inline constexpr int kLengthCodeBits = 4;
inline constexpr uint32_t kLengthBias = 2;
inline constexpr uint32_t kMinMatch = 2;
inline constexpr uint32_t kMaxMatch = 17;
inline constexpr uint16_t kFirstWritePosition = 1;
inline constexpr uint16_t kEndPosition = 0;
inline constexpr uint32_t kLiteralBits = 9;
inline constexpr uint32_t kMatchBits = 17;
inline constexpr uint32_t kEndBits = 17;

// The match finders count the bytes of an attempt in 8 bits: after 255 equal bytes, one more
// makes the count 0 again.
inline constexpr uint32_t kLengthWrap = 256;

// Limits, inclusive. A script file holds at most kScriptLimit bytes (what mescomp2 reads and
// mesexpand writes), a MES file at most kPackedLimit (what mescomp2 writes and mesexpand reads);
// the first-generation packer counts in 16 bits on both sides.
inline constexpr uint32_t kScriptLimit = 105004;
inline constexpr uint32_t kPackedLimit = 100000;
inline constexpr uint32_t kFirstGenerationLimit = 65535;

// Size of the stream of n bytes in literal tokens alone, the end token included: the largest
// stream any packer writes for n bytes.
constexpr uint64_t MaxPackedSize(uint64_t n) {
  return (kLiteralBits * n + kEndBits) / 8;
}

// A point between two tokens of a stream: the bit where the next token starts and the number of
// bytes that the tokens before it produce.
struct StreamPoint {
  uint64_t bit = 0;
  uint32_t count = 0;
};

// What a coder hands back to the frame: the number of bytes it stored from index 0 of the output
// span, and whether the result would not have fit (nothing past the span is ever stored).
struct CodeResult {
  uint32_t count = 0;
  bool overflow = false;
};

}  // namespace mes
