#include "lib/unpack/stream_info.h"

#include <cstring>

#include "lib/stream/format.h"

namespace mes::unpack {
namespace {

// The 24 stream bits from `bit` on, the first one in bit 23; bits past the end read as 0. A
// token takes at most 17 bits, so 24 from its first byte hold it whole. Where 4 bytes follow the
// token's first byte they are loaded at once.
inline uint32_t Peek24(const uint8_t* in, size_t size, uint64_t bit) {
  const size_t byte = static_cast<size_t>(bit >> 3);
  uint32_t word;
  if (byte + 4 <= size) {
    std::memcpy(&word, in + byte, sizeof word);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
#elif !defined(__GNUC__)
    word = uint32_t{in[byte]} << 24 | uint32_t{in[byte + 1]} << 16 | uint32_t{in[byte + 2]} << 8 |
           in[byte + 3];
#endif
  } else {
    word = 0;
    for (size_t i = 0; i < 4; ++i)
      word = word << 8 | (byte + i < size ? in[byte + i] : 0u);
  }
  return (word << (bit & 7)) >> 8;
}

}  // namespace

StreamInfo ReadStreamInfo(std::span<const uint8_t> stream, uint32_t limit) {
  const uint8_t* const in = stream.data();
  const size_t size = stream.size();
  const uint64_t token_limit = size > 1 ? 8 * (uint64_t{size} - 1) : 0;
  StreamInfo info;
  info.packed_size = static_cast<uint32_t>(size);
  uint64_t bit = 0;
  uint64_t count = 0;
  while (bit < token_limit) {
    const uint32_t word = Peek24(in, size, bit);
    if (word >> 23) {
      if (count == limit) {
        info.too_large = true;
        break;
      }
      ++count;
      bit += kLiteralBits;
      continue;
    }
    const uint32_t position = (word >> 11) & kRingMask;
    if (position == kEndPosition) {
      const uint64_t stored = (bit + kEndBits) / 8;
      if (stored <= size) {
        info.ends_with_end_token = true;
        info.packed_size = static_cast<uint32_t>(stored);
      }
      break;
    }
    const uint32_t length = ((word >> 7) & 0xF) + kLengthBias;
    bit += kMatchBits;
    // Distance back from the output count, as the decoder takes it (the count mod 4096).
    const uint32_t distance = ((static_cast<uint32_t>(count) - position) & kRingMask) + 1;
    if (distance > count) info.reads_ring = true;
    if (count + length > limit) {
      count = limit;
      info.too_large = true;
      break;
    }
    count += length;
  }
  info.unpacked_size = static_cast<uint32_t>(count);
  return info;
}

}  // namespace mes::unpack
