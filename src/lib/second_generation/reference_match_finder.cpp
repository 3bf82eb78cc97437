#include "lib/second_generation/reference_match_finder.h"

namespace mes::second_generation {

bool ReferenceMatchFinder::FindMatch(const HistoryRing& ring, std::span<const uint8_t> in,
                                     uint32_t p, uint16_t r, Match& match) {
  const int64_t size = static_cast<int64_t>(in.size());
  match.best_length = CheckRepeats(in, p, r, match.match_position);
  uint8_t current_length = 0;
  uint16_t scan_offset = 0;
  while (true) {
    // The ring position about to be compared and the bytes matched so far stay below offset
    // 4095, that of the last position, which is never compared.
    if (!(4095 - current_length > scan_offset)) break;
    // No attempt runs past the end of the input.
    if (!(static_cast<int64_t>(p) + current_length < size)) break;
    // Only ring positions that hold bytes of this file: the search runs from coding position 4096
    // on.
    if (!(static_cast<int64_t>(scan_offset) + r + 1 < int64_t{p})) break;
    const uint16_t candidate_position = (scan_offset + r + 1) & kRingMask;
    if (ring[candidate_position] == in[p + current_length]) {
      ++current_length;
    } else {
      scan_offset = static_cast<uint16_t>(scan_offset - current_length);
      current_length = 0;
    }
    const uint16_t start_position = (candidate_position - current_length + 1) & kRingMask;
    if (current_length > match.best_length && start_position != 0) {
      match.best_length = current_length;
      match.match_position = start_position;
    }
    if (match.best_length == kMaxMatch) break;
    ++scan_offset;
  }
  return match.best_length >= 2;
}

}  // namespace mes::second_generation
