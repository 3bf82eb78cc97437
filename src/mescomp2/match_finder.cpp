/*
 * Takes the longer of two short-distance repeats, found in the input alone, as the starting
 * result, then scans the ring for something strictly longer. Nothing is kept between calls. A best
 * length below 2 returns false but is still left in the match.
 */
#include "mescomp2/match_finder.h"

namespace mes::mescomp2 {

uint8_t CheckRepeats(std::span<const uint8_t> in, uint32_t p, uint16_t r,
                     uint16_t& match_position) {
  const uint64_t size = in.size();
  const bool run_made = r != 0;
  const bool pair_made = r != 1;
  uint8_t run_length = 0;
  uint8_t pair_length = 0;
  if (run_made) {
    while (run_length < kMaxMatch && p + run_length < size && in[p + run_length] == in[p - 1]) {
      ++run_length;
    }
  }
  if (pair_made) {
    // The source alternates between the two bytes before p, so p must be at least 2; at p = 1, r
    // is 1 and no pair is tried.
    while (pair_length < kMaxMatch && p + pair_length < size &&
           in[p + pair_length] == in[p - 2 + (pair_length % 2)]) {
      ++pair_length;
    }
  }
  if (pair_made && pair_length > run_length) {
    match_position = r == 0 ? 4095 : static_cast<uint16_t>(r - 1);
    return pair_length;
  }
  if (run_made) {
    match_position = r;
    return run_length;
  }
  return 0;
}

bool LiteralMatchFinder::FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p,
                                   uint16_t r, Match& match) {
  const int64_t size = static_cast<int64_t>(in.size());
  match.best_length = CheckRepeats(in, p, r, match.match_position);
  uint8_t current_length = 0;
  uint16_t scan_offset = 0;
  while (true) {
    if (!(4095 - current_length > scan_offset)) break;                     // (a)
    if (!(static_cast<int64_t>(p) + current_length < size)) break;         // (b)
    // Below p = 4096, r equals p, so this stops the scan at offset 0.
    if (!(static_cast<int64_t>(scan_offset) + r + 1 < int64_t{p})) break;  // (c)
    const uint16_t candidate_slot = (scan_offset + r + 1) & kRingMask;
    if (ring[candidate_slot] == in[p + current_length]) {
      ++current_length;
    } else {
      // Backs up to the failed attempt's start: begun at 10 and failing at 13, it returns to 10,
      // and the increment below makes 11.
      scan_offset = static_cast<uint16_t>(scan_offset - current_length);
      current_length = 0;
    }
    const uint16_t start_slot = (candidate_slot - current_length + 1) & kRingMask;
    if (current_length > match.best_length && start_slot != 0) {
      match.best_length = current_length;
      match.match_position = start_slot;
    }
    if (match.best_length == kMaxMatch) break;
    ++scan_offset;
  }
  return match.best_length >= 2;
}

}  // namespace mes::mescomp2
