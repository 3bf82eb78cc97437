// MatchFinder of the second-generation packer: a greedy longest-match search in two stages.
//
// 1. CheckRepeats looks only at the input: a run of the previous byte (ring position r, distance 1)
//    and a repetition of the previous two bytes (ring position r - 1, distance 2). A tie goes to
//    the run; a candidate whose ring position would be 0 is not made.
// 2. The window search scans the HistoryRing from the oldest ring position to the newest with
//    backtracking, and replaces the repeat candidate only by a strictly longer occurrence. It runs
//    only from coding position 4096 on, when the ring holds nothing but bytes of this file.
//
// Two finders give these answers: ReferenceMatchFinder, the scan written out step by step (the
// definition of the result), and FastMatchFinder, which finds the same answers through per-file
// indexes. Both satisfy the MatchFinder concept below, which is all the packing loop needs.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "lib/stream/history_ring.h"
#include "lib/stream/match.h"

namespace mes::second_generation {

// Reset(in) prepares a new file; FindMatch(ring, in, p, r, match) is called for strictly
// increasing coding positions p (at least 1, below in.size()) with the last position
// r = p mod 4096, and returns true when `match` holds a match token's length and position.
template <typename Finder>
concept MatchFinder = requires(Finder finder, const HistoryRing& ring, std::span<const uint8_t> in,
                               uint32_t p, uint16_t r, Match& match) {
  finder.Reset(in);
  { finder.FindMatch(ring, in, p, r, match) } -> std::same_as<bool>;
};

// Longest run of the previous byte or of the previous two bytes from `p` on, at most 17 bytes and
// at most what is left of the input. Sets `match_position` when it yields a candidate.
uint8_t CheckRepeats(std::span<const uint8_t> in, uint32_t p, uint16_t r, uint16_t& match_position);

}  // namespace mes::second_generation
