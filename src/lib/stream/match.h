// What both generations of match finders share: the result they leave for the packing loop, and
// the word-at-a-time comparison of two byte strings.
//
// The comparisons read 8 bytes of each side at once and find the first differing byte from the
// lowest set bit of the difference (the highest on a big-endian machine), so a 17-byte match
// costs three word compares instead of seventeen byte compares.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace mes {

// The MatchFinder's result, left for the packing loop: a best length of 2 to 17 with the ring
// position of its first byte makes a match token; 0 or 1 makes a literal token.
struct Match {
  uint8_t best_length = 0;
  uint16_t match_position = 0;
};

inline uint64_t Load64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Number of equal leading bytes, in memory order, of two words given by their difference (8
// when they are equal).
inline uint32_t EqualLeadingBytes(uint64_t difference) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint32_t>(std::countr_zero(difference)) / 8;
  } else {
    return static_cast<uint32_t>(std::countl_zero(difference)) / 8;
  }
}

// Number of equal bytes at the start of `a` and `b`, at most `cap`; both must have `cap` bytes.
inline uint32_t CommonPrefix(const uint8_t* a, const uint8_t* b, uint32_t cap) {
  uint32_t m = 0;
  while (m + 8 <= cap) {
    const uint64_t difference = Load64(a + m) ^ Load64(b + m);
    if (difference != 0) return m + EqualLeadingBytes(difference);
    m += 8;
  }
  while (m < cap && a[m] == b[m])
    ++m;
  return m;
}

// The same for a cap of at most 24 where both sides have 24 readable bytes: at most three word
// compares and no byte loop.
inline uint32_t WidePrefix(const uint8_t* a, const uint8_t* b, uint32_t cap) {
  for (uint32_t m = 0; m < 24; m += 8) {
    const uint64_t difference = Load64(a + m) ^ Load64(b + m);
    if (difference != 0) return std::min(m + EqualLeadingBytes(difference), cap);
  }
  return cap;
}

// A hint that `address` is about to be read or written.
inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

}  // namespace mes
