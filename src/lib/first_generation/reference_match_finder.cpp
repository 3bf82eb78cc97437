/*
 * Walks the ring once, recording the growing run in `match` whenever it ties or beats the best, so
 * every exit leaves the answer in place.
 */
#include "lib/first_generation/reference_match_finder.h"

namespace mes::first_generation {

bool ReferenceMatchFinder::FindMatch(const HistoryRing& ring, std::span<const uint8_t> in,
                                     uint16_t p, uint16_t r, Match& match) {
  const int64_t size = static_cast<int64_t>(in.size());
  match.best_length = 0;
  uint8_t current_length = 0;
  uint16_t scan_offset = 0;
  while (true) {
    if (!(int64_t{p} + current_length < size)) break;
    const uint16_t candidate_position = (r + 1 + scan_offset) & kRingMask;
    if (ring[candidate_position] == in[p + current_length]) {
      ++current_length;
    } else {
      current_length = 0;
    }
    if (current_length >= 2 && current_length >= match.best_length) {
      // The run ends here, so its start may lie across the wrap: candidate 1 with length 3 gives
      // 4095.
      const uint16_t start_position = (candidate_position - current_length + 1) & kRingMask;
      if (start_position != 0) {
        match.best_length = current_length;
        match.match_position = start_position;
        if (match.best_length == kMaxMatch) break;
      }
    }
    ++scan_offset;
    // Offset 4095 would be r + 4096, which masks back to r itself.
    if (scan_offset == 4095) break;
  }
  return match.best_length >= 2;
}

}  // namespace mes::first_generation
