#include "mescomp2/best_match_finder.h"

#include <algorithm>

#include "stream/match.h"

namespace mes::mescomp2 {
namespace {

// An index whose source ring position would be 0.
constexpr bool IsRingPositionZero(uint32_t j) {
  return (j & kRingMask) == kRingMask;
}

constexpr uint16_t RingPosition(uint32_t j) {
  return static_cast<uint16_t>((j + 1) & kRingMask);
}

}  // namespace

void BestMatchFinder::FindAll(std::span<const uint8_t> in, const UsableMatches& out) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  if (size == 0) return;
  if (++file == 0) {
    heads.fill(Head{});
    file = 1;
  }
  const uint8_t* data = in.data();
  out.lengths[0] = 0;
  out.lengths[size - 1] = 0;
  // Every index with at least two bytes from it goes through its key's tree.
  for (uint32_t i = 0; i + 1 < size; ++i) {
    const uint32_t cap = std::min(kMaxMatch, size - i);
    const int32_t lowest = i > kRingSize ? static_cast<int32_t>(i - kRingSize) : 0;
    Head& head = heads[uint32_t{data[i]} << 8 | data[i + 1]];
    int32_t node = head.file == file ? head.root : -1;
    uint32_t best = 0;
    int32_t best_node = -1;
    // Common prefix with the last node found smaller and the last found larger than in[i..].
    uint32_t smaller_prefix = kMinMatch;
    uint32_t larger_prefix = kMinMatch;
    if (IsRingPositionZero(i)) {
      // Searched but never a source: a plain descent that leaves the tree as it is.
      while (node >= lowest) {
        uint32_t m = std::min(smaller_prefix, larger_prefix);
        m += CommonPrefix(data + i + m, data + node + m, cap - m);
        if (m > best) best = m, best_node = node;
        if (m == cap) break;
        if (data[i + m] < data[node + m]) {
          larger_prefix = m;
          node = links[node][0];
        } else {
          smaller_prefix = m;
          node = links[node][1];
        }
      }
    } else {
      head.root = static_cast<int32_t>(i);
      head.file = file;
      // Where the next node found smaller (0) or larger (1) than in[i..] is linked in: first the
      // new node's own two subtrees, then the larger child of the last smaller node or the smaller
      // child of the last larger one. The side is computed, not branched on, since it is as good
      // as random from step to step.
      int32_t* pending[2] = {&links[i][0], &links[i][1]};
      uint32_t prefix[2] = {kMinMatch, kMinMatch};
      const bool wide = i + kMaxMatch + 24 <= size;  // WidePrefix reads 24 bytes from both sides
      while (node >= lowest) {
        const uint32_t from = std::min(prefix[0], prefix[1]);
        const uint32_t m =
            from + (wide ? WidePrefix(data + i + from, data + node + from, cap - from)
                         : CommonPrefix(data + i + from, data + node + from, cap - from));
        if (m > best) best = m, best_node = node;
        if (m == kMaxMatch) {
          // Equal over every byte a match can use: i replaces the node.
          *pending[0] = links[node][0];
          *pending[1] = links[node][1];
          pending[0] = nullptr;
          break;
        }
        // A key cut short by the end of the input sorts before the longer keys it begins.
        const uint32_t at = std::min(m, cap - 1);
        const uint32_t side = (m == cap) | (data[i + at] < data[node + at]);
        *pending[side] = node;
        pending[side] = &links[node][1 - side];
        prefix[side] = m;
        node = links[node][1 - side];
      }
      if (pending[0] != nullptr) {
        *pending[0] = -1;
        *pending[1] = -1;
      }
    }
    if (i == 0) continue;
    if (best >= kMinMatch) {
      out.lengths[i] = static_cast<uint8_t>(best);
      out.positions[i] = RingPosition(static_cast<uint32_t>(best_node));
    } else {
      out.lengths[i] = 0;
    }
  }
}

void ReferenceUsableMatches(std::span<const uint8_t> in, const UsableMatches& out) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t cap = std::min(kMaxMatch, size - i);
    uint32_t best = 0;
    uint16_t position = 0;
    for (uint32_t distance = 1; i != 0 && distance <= std::min(i, kRingSize); ++distance) {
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

}  // namespace mes::mescomp2
