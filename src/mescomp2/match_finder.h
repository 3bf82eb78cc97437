// MatchFinder of the second-generation packer: a greedy longest-match search in two stages.
//
// 1. CheckRepeats looks only at the input: a run of the previous byte (ring position r, distance 1)
//    and a repetition of the previous two bytes (ring position r - 1, distance 2). A tie goes to
//    the run; a candidate whose ring position would be 0 is not made.
// 2. The window search scans the HistoryRing from the oldest slot to the newest with
//    backtracking, and replaces the repeat candidate only by a strictly longer occurrence. It runs
//    only from coding position 4096 on, when the ring holds nothing but bytes of this file.
//
// LiteralMatchFinder is that scan written out step by step, counters at their natural widths
// (the 8-bit current length wraps from 255 to 0 and the scan goes on without going back). It is
// the definition of the result and the oracle for the fast finder.
#pragma once

#include <cstdint>
#include <span>

#include "common/stream.h"

namespace mes::mescomp2 {

// The MatchFinder's result, left for the packing loop.
struct Match {
  uint8_t best_length = 0;
  uint16_t match_position = 0;
};

// Longest run of the previous byte or of the previous two bytes from `p` on, at most 17 bytes and
// at most what is left of the input. Sets `match_position` when it yields a candidate.
uint8_t CheckRepeats(std::span<const uint8_t> in, uint32_t p, uint16_t r, uint16_t& match_position);

// The search written plainly: up to 4095 attempts per coding position.
struct LiteralMatchFinder {
  void Reset(std::span<const uint8_t> /*in*/) {}
  // p: coding position (at least 1, below in.size()); r: last position, p mod 4096.
  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p, uint16_t r,
                 Match& match);
};

}  // namespace mes::mescomp2
