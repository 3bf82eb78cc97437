/*
 * Measures both repeat candidates directly on the input and returns the longer one's length, which
 * the finders' window search must then beat.
 */
#include "lib/second_generation/match_finder.h"

namespace mes::second_generation {

uint8_t CheckRepeats(std::span<const uint8_t> in, uint32_t p, uint16_t r,
                     uint16_t& match_position) {
  const uint64_t size = in.size();
  const bool run_made = r != 0;
  // At p = 1, r is 1 too, so this also keeps in[p - 2] from indexing before the input.
  const bool pair_made = r != 1;
  uint8_t run_length = 0;
  uint8_t pair_length = 0;
  if (run_made) {
    while (run_length < kMaxMatch && p + run_length < size && in[p + run_length] == in[p - 1]) {
      ++run_length;
    }
  }
  if (pair_made) {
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
  // Reached only when r is 0 and no pair matched; match_position keeps its old value.
  return 0;
}

}  // namespace mes::second_generation
