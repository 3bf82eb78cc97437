// ReferenceUsableMatches: every source tried at every index, the definition of BestMatchFinder's
// result. In a file of its own so that the fuzz build can leave its comparisons untraced.
#include "lib/second_generation/reference_usable_matches.h"

#include <algorithm>

namespace mes::second_generation {
namespace {

// An index whose source ring position would be 0.
constexpr bool IsRingPositionZero(uint32_t j) {
  return (j & kRingMask) == kRingMask;
}

constexpr uint16_t RingPosition(uint32_t j) {
  return static_cast<uint16_t>((j + 1) & kRingMask);
}

}  // namespace

void ReferenceUsableMatches(std::span<const uint8_t> in, const UsableMatches& out) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  for (uint32_t i = 0; i < size; ++i) {
    // Not std::min, which binds the constants to references (MinGW's linker warns of them under
    // link-time optimisation).
    const uint32_t cap = size - i < kMaxMatch ? size - i : kMaxMatch;
    uint32_t best = 0;
    uint16_t position = 0;
    const uint32_t reach = i < kRingSize ? i : kRingSize;
    for (uint32_t distance = 1; i != 0 && distance <= reach; ++distance) {
      const uint32_t j = i - distance;
      if (IsRingPositionZero(j)) continue;
      uint32_t m = 0;
      while (m < cap && in[j + m] == in[i + m])
        ++m;
      if (m > best) best = m, position = RingPosition(j);
    }
    out.lengths[i] = best >= kMinMatch ? static_cast<uint8_t>(best) : 0;
    if (best >= kMinMatch) out.positions[i] = position;
  }
}

}  // namespace mes::second_generation
