// HistoryRing: the last 4096 bytes that a stream produced, indexed by absolute ring position.
//
// Writer and reader store every produced byte at the write position, which starts at 1 for every
// stream and advances by one modulo 4096. The ring is zero at program start and never cleared
// between the files of a run: a match that reaches before the start of its own stream copies
// what the previous files left there.
#pragma once

#include <array>
#include <cstdint>

#include "stream/format.h"

namespace mes {

struct HistoryRing {
  std::array<uint8_t, kRingSize> bytes{};

  uint8_t& operator[](uint32_t position) { return bytes[position & kRingMask]; }
  uint8_t operator[](uint32_t position) const { return bytes[position & kRingMask]; }
};

}  // namespace mes
