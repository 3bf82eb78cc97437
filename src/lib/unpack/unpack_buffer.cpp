#include "lib/unpack/unpack_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mes::unpack {
namespace {

// Room the widest piecewise copy needs after the output count: two 16-byte pieces.
constexpr uint32_t kCopySlack = 32;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(word);
#elif defined(__GNUC__)
  return word;
#else
  word = 0;
  for (int i = 0; i < 8; ++i)
    word = word << 8 | p[i];
  return word;
#endif
}

// The 64 stream bits from `bit` on, the first one in bit 63; bits past the end read as 0.
inline uint64_t PeekBits(const uint8_t* in, size_t size, uint64_t bit) {
  const size_t byte = static_cast<size_t>(bit >> 3);
  uint64_t word = 0;
  if (byte + 8 <= size) {
    word = LoadBigEndian64(in + byte);
  } else {
    for (size_t i = 0; i < 8; ++i)
      word = word << 8 | (byte + i < size ? in[byte + i] : 0u);
  }
  return word << (bit & 7);
}

// The first bits of the six 9-bit tokens that `word` (stream bits, the first one in bit 63) would
// hold if every one were a literal: token k's in bit k. Its run of ones counts the literals that
// come first.
inline uint32_t LiteralFlags(uint64_t word) {
  return static_cast<uint32_t>((word >> 63 & 1) | (word >> 53 & 2) | (word >> 43 & 4) |
                               (word >> 33 & 8) | (word >> 23 & 16) | (word >> 13 & 32));
}

// Stores the bytes of those six literals at `to` (8 bytes stored; the ones past the run mean
// nothing and are overwritten by what follows).
inline void StoreLiterals(uint8_t* to, uint64_t word) {
  const uint64_t bytes = (word >> 55 & 0xFF) | (word >> 38 & 0xFF00) | (word >> 21 & 0xFF0000) |
                         (word >> 4 & 0xFF000000) | (word << 13 & 0xFF00000000) |
                         (word << 30 & 0xFF0000000000);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(to, &bytes, sizeof bytes);
#else
  for (int k = 0; k < 8; ++k)
    to[k] = static_cast<uint8_t>(bytes >> (8 * k));
#endif
}

// The ring after a stream that produced `count` bytes, and the next stream's write position.
CodeResult Finish(UnpackerState& state, const uint8_t* out, uint32_t count, bool overflow) {
  StoreProduced(state.ring, std::span<const uint8_t>(out, count));
  state.write_position = static_cast<uint16_t>((count + kFirstWritePosition) & kRingMask);
  return CodeResult{count, overflow};
}

// Where a decode stopped: at the end token or the end of the input (ended), when the output was
// full (overflow), or at the first token start at or past `until` (neither).
struct Stop {
  StreamPoint at;
  bool ended = false;
  bool overflow = false;
  bool read_ring = false;  // a match reached before the stream's start
};

// Decodes the tokens from `from` on into `output`, whose first from.count bytes are what the
// stream produced before; with kUntil, only while fewer than `until` bytes are produced.
template <bool kUntil>
Stop Decode(const HistoryRing& ring, std::span<const uint8_t> in, StreamPoint from, uint8_t* output,
            uint32_t capacity, uint32_t until) {
  const uint8_t* const input = in.data();
  const size_t size = in.size();
  // A token is read only while its first bit lies before the last byte of the input.
  const uint64_t token_limit = size > 1 ? 8 * (uint64_t{size} - 1) : 0;
  // Tokens that begin before this bit have all 64 bits from their first byte in the input.
  const uint64_t whole_word_limit = size >= 8 ? 8 * (uint64_t{size} - 7) : 0;
  uint64_t bit = from.bit;
  uint32_t count = from.count;
  bool read_ring = false;
  const auto more = [&] { return !kUntil || count < until; };

  // Fast loop: the input holds 8 bytes from the token's first byte and the output has room for
  // the widest piecewise copy.
  while (bit < whole_word_limit && capacity - count >= kCopySlack && more()) {
    const uint64_t word = LoadBigEndian64(input + (bit >> 3)) << (bit & 7);
    if (word >> 63) {
      // A run of literals, up to six of them taken from this one word at once.
      uint32_t run = static_cast<uint32_t>(std::countr_one(LiteralFlags(word)));
      if constexpr (kUntil) run = std::min(run, until - count);
      StoreLiterals(output + count, word);
      count += run;
      bit += uint64_t{kLiteralBits} * run;
      continue;
    }
    const uint32_t position = static_cast<uint32_t>(word >> 51) & kRingMask;
    if (position == kEndPosition) return Stop{{bit, count}, true, false, read_ring};
    const uint32_t length = (static_cast<uint32_t>(word >> 47) & 0xF) + kLengthBias;
    bit += kMatchBits;
    const uint32_t distance = ((count - position) & kRingMask) + 1;
    uint8_t* to = output + count;
    if (distance > count) {
      // Reaches before the stream's start: those bytes are still in the ring.
      read_ring = true;
      for (uint32_t k = 0; k < length; ++k, ++count)
        output[count] = count >= distance ? output[count - distance] : ring[position + k];
      continue;
    }
    const uint8_t* from_byte = to - distance;
    if (distance >= 16) {
      std::memcpy(to, from_byte, 16);
      std::memcpy(to + 16, from_byte + 16, 16);
    } else if (distance >= 8) {
      std::memcpy(to, from_byte, 8);
      std::memcpy(to + 8, from_byte + 8, 8);
      std::memcpy(to + 16, from_byte + 16, 8);
    } else {
      for (uint32_t k = 0; k < length; ++k)
        to[k] = from_byte[k];
    }
    count += length;
  }

  // The rest: bits past the end read as 0 and every byte is checked against the capacity.
  while (bit < token_limit && more()) {
    const uint64_t word = PeekBits(input, size, bit);
    if (word >> 63) {
      if (count == capacity) return Stop{{bit, count}, false, true, read_ring};
      output[count++] = static_cast<uint8_t>(word >> 55);
      bit += kLiteralBits;
      continue;
    }
    const uint32_t position = static_cast<uint32_t>(word >> 51) & kRingMask;
    if (position == kEndPosition) return Stop{{bit, count}, true, false, read_ring};
    const uint32_t length = (static_cast<uint32_t>(word >> 47) & 0xF) + kLengthBias;
    bit += kMatchBits;
    const uint32_t distance = ((count - position) & kRingMask) + 1;
    const uint32_t fits = std::min(length, capacity - count);
    read_ring = read_ring || distance > count;
    for (uint32_t k = 0; k < fits; ++k, ++count)
      output[count] = count >= distance ? output[count - distance] : ring[position + k];
    if (fits < length) return Stop{{bit, count}, false, true, read_ring};
  }
  // The input ended, or (with kUntil) `until` bytes were produced.
  return Stop{{bit, count}, more(), false, read_ring};
}

}  // namespace

CodeResult UnpackBuffer(UnpackerState& state, std::span<const uint8_t> in, std::span<uint8_t> out) {
  const uint32_t capacity = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  const Stop stop = Decode<false>(state.ring, in, StreamPoint{}, out.data(), capacity, 0);
  state.read_ring = stop.read_ring;
  return Finish(state, out.data(), stop.at.count, stop.overflow);
}

StretchResult UnpackStretch(const HistoryRing& ring, std::span<const uint8_t> in, StreamPoint from,
                            uint32_t until, std::span<uint8_t> out) {
  const uint32_t capacity = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  const Stop stop = Decode<true>(ring, in, from, out.data(), capacity, until);
  return StretchResult{stop.at, stop.ended, stop.overflow};
}

}  // namespace mes::unpack
