// ReferenceMatchFinder: the first-generation scan written out plainly, one comparison per ring
// position, counters at their natural widths. It defines the result, and the tests hold the fast
// finder to it.
#pragma once

#include <cstdint>
#include <span>

#include "lib/first_generation/match_finder.h"

namespace mes::first_generation {

struct ReferenceMatchFinder {
  void Reset(const HistoryRing& /*ring*/, std::span<const uint8_t> /*in*/) {}
  // The ring has just been written at `position` (kept in step by the packing loop).
  void Store(HistoryRing& ring, uint16_t position, uint8_t byte) { ring[position] = byte; }
  // p: coding position (at least 1, below in.size()); r: last position, p mod 4096.
  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint16_t p, uint16_t r,
                 Match& match);
};
static_assert(MatchFinder<ReferenceMatchFinder>);

}  // namespace mes::first_generation
