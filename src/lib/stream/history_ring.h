// HistoryRing: the last 4096 bytes that a stream produced, indexed by absolute ring position.
//
// Writer and reader store every produced byte at the write position, which starts at 1 for every
// stream and advances by one modulo 4096. The ring is zero at program start and never cleared
// between the files of a run: a match that reaches before the start of its own stream copies
// what the previous files left there.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "lib/stream/format.h"

namespace mes {

struct HistoryRing {
  std::array<uint8_t, kRingSize> bytes{};

  uint8_t& operator[](uint32_t position) { return bytes[position & kRingMask]; }
  uint8_t operator[](uint32_t position) const { return bytes[position & kRingMask]; }
};

// The ring after a stream that produced `produced`: byte m at ring position (m + 1) mod 4096 for
// the last 4096 of them; the other positions keep what they held.
inline void StoreProduced(HistoryRing& ring, std::span<const uint8_t> produced) {
  const size_t count = produced.size();
  uint8_t* const to = ring.bytes.data();
  if (count >= kRingSize) {
    const size_t first = count - kRingSize;
    const size_t start = (first + kFirstWritePosition) & kRingMask;
    std::memcpy(to + start, produced.data() + first, kRingSize - start);
    std::memcpy(to, produced.data() + first + (kRingSize - start), start);
  } else if (count != 0) {
    std::memcpy(to + kFirstWritePosition, produced.data(), count);
  }
}

}  // namespace mes
