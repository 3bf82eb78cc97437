// The packed stream that every tool writes or reads.
//
// A MES file is one LZSS bit stream and nothing else: no header, no length, no checksum. Bits are
// packed most significant first. Every token starts with a flag bit:
//
//   literal  1 bbbbbbbb                 one byte in clear (9 bits)
//   match    0 pppppppppppp cccc        copy c + 2 bytes from ring position p (17 bits)
//   end      0 000000000000 0000        ring position 0 is never a copy
//
// Writer and reader keep a HistoryRing of the last 4096 bytes produced, indexed by absolute ring
// position. The write position starts at 1 for every stream, so produced byte n of a stream lies
// at ring position (n + 1) mod 4096. The ring is never cleared between the files of a run: a match
// that reaches before the start of its own stream copies what the previous files left there.
#pragma once

#include <array>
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

// 4096 bytes indexed by ring position; zero at program start and kept for the whole run.
struct HistoryRing {
  std::array<uint8_t, kRingSize> bytes{};

  uint8_t& operator[](uint32_t position) { return bytes[position & kRingMask]; }
  uint8_t operator[](uint32_t position) const { return bytes[position & kRingMask]; }
};

// What a coder hands back to the frame: the number of bytes it stored from index 0 of the output
// span, and whether the result would not have fit (nothing past the span is ever stored).
struct CodeResult {
  uint32_t count = 0;
  bool overflow = false;
};

}  // namespace mes
