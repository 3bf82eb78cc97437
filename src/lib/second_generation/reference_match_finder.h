// ReferenceMatchFinder: the second-generation search written plainly, step by step, with its
// counters at their natural widths (the 8-bit current length wraps from 255 to 0 and the scan goes
// on without going back). Up to 4095 attempts per coding position. It defines the result, and the
// tests hold the fast finder to it.
#pragma once

#include <cstdint>
#include <span>

#include "lib/second_generation/match_finder.h"

namespace mes::second_generation {

struct ReferenceMatchFinder {
  void Reset(std::span<const uint8_t> /*in*/) {}
  // p: coding position (at least 1, below in.size()); r: last position, p mod 4096.
  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p, uint16_t r,
                 Match& match);
};
static_assert(MatchFinder<ReferenceMatchFinder>);

}  // namespace mes::second_generation
