// MatchFinder of the first-generation packer: one forward pass over the HistoryRing.
//
// The scan visits 4095 ring positions, from the one after the last position (the oldest byte, or
// one the current file has not filled yet) to the one before it, and compares one ring byte per
// step with the byte ahead, keeping a count of consecutive equal bytes. A mismatch drops the count
// to 0 and the scan goes on with the next ring position: none is visited twice, so an occurrence
// that begins inside a failed attempt is missed. That is part of the format's history and stays.
//
// Ties go to the most recent occurrence (an attempt that reaches the best length again replaces
// it), except where the scan stops first: at a 17-byte candidate, or when an attempt has matched
// every byte left in the input. A candidate never starts at ring position 0. The current length is
// 8 bits wide and wraps from 255 to 0 as if a new attempt began at the next ring position.
//
// Two finders give these answers: ReferenceMatchFinder, the scan written out plainly, and
// FastMatchFinder, which reproduces it from lists of the ring's runs of two, three and four bytes.
// Both satisfy the MatchFinder concept below. Unlike the second generation's finders they see every
// byte stored into the ring (Store), since the fast one keeps its lists in step with the ring.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "lib/stream/history_ring.h"
#include "lib/stream/match.h"

namespace mes::first_generation {

// Reset(ring, in) prepares a new file whose bytes are stored from ring position 1 on;
// Store(ring, position, byte) writes the ring one position after the other; FindMatch(ring, in,
// p, r, match) is called for the coding positions p (at least 1, below in.size()) with the last
// position r = p mod 4096, and returns true when `match` holds a match token's length and
// position.
template <typename Finder>
concept MatchFinder = requires(Finder finder, HistoryRing& ring, std::span<const uint8_t> in,
                               uint16_t p, uint16_t r, uint8_t byte, Match& match) {
  finder.Reset(ring, in);
  finder.Store(ring, r, byte);
  { finder.FindMatch(ring, in, p, r, match) } -> std::same_as<bool>;
};

}  // namespace mes::first_generation
