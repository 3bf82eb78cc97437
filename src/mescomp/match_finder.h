// MatchFinder of the first-generation packer: one forward pass over the HistoryRing.
//
// The scan visits 4095 slots, from the one after the last position (the oldest byte, or one the
// current file has not filled yet) to the one before it, and compares one ring byte per step with
// the byte ahead, keeping a count of consecutive equal bytes. A mismatch drops the count to 0 and
// the scan goes on with the next slot: no slot is visited twice, so an occurrence that begins
// inside a failed attempt is missed. That is part of the format's history and stays.
//
// Ties go to the most recent occurrence (an attempt that reaches the best length again replaces
// it), except where the scan stops first: at a 17-byte candidate, or when an attempt has matched
// every byte left in the input. A candidate never starts at ring position 0. The current length is
// 8 bits wide and wraps from 255 to 0 as if a new attempt began at the next slot.
//
// LiteralMatchFinder is that scan written out plainly; it is the oracle for the fast finder.
#pragma once

#include <cstdint>
#include <span>

#include "common/stream.h"

namespace mes::mescomp {

// The MatchFinder's result, left for the packing loop.
struct Match {
  uint8_t best_length = 0;
  uint16_t match_position = 0;
};

struct LiteralMatchFinder {
  void Reset(const HistoryRing& /*ring*/, std::span<const uint8_t> /*in*/) {}
  // The ring has just been written at `position` (kept in step by the packing loop).
  void Store(HistoryRing& ring, uint16_t position, uint8_t byte) { ring[position] = byte; }
  // p: coding position (at least 1, below in.size()); r: last position, p mod 4096.
  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint16_t p, uint16_t r,
                 Match& match);
};

}  // namespace mes::mescomp
