#include "mescomp2/best_match_finder.h"

#include <algorithm>
#include <bit>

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

// How in[i..] compares with an older key: the length of their common prefix (at most 17, and at
// most what is left of the input), and whether in[i..] sorts before it (when shorter than 17).
struct Step {
  uint32_t prefix;
  bool sorts_before;
};

// At least 17 + 8 bytes from `query` on: the first word that differs decides both at once.
inline Step CompareWide(const uint8_t* query, const uint8_t* key, uint32_t from) {
  for (uint32_t m = from; m < kMaxMatch; m += 8) {
    const uint64_t a = Load64(query + m);
    const uint64_t b = Load64(key + m);
    if (a == b) continue;
    const uint32_t k = EqualLeadingBytes(a ^ b);
    if (m + k >= kMaxMatch) break;
    if constexpr (std::endian::native == std::endian::little) {
      return Step{m + k, ((a >> (8 * k)) & 0xFF) < ((b >> (8 * k)) & 0xFF)};
    } else {
      return Step{m + k, query[m + k] < key[m + k]};
    }
  }
  return Step{kMaxMatch, false};
}

// Near the end: `cap` bytes are left from `query` on. A key cut short by the end of the input
// sorts before the longer keys that it begins.
inline Step CompareNear(const uint8_t* query, const uint8_t* key, uint32_t from, uint32_t cap) {
  const uint32_t m = from + CommonPrefix(query + from, key + from, cap - from);
  return Step{m, m == cap || query[m] < key[m]};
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
      // The next node found smaller than in[i..] becomes the larger child of the last smaller one
      // (at first: the new node's smaller subtree), and the other way round. The side is selected,
      // not branched on, since it is as good as random from step to step.
      int32_t* smaller_link = &links[i][0];
      int32_t* larger_link = &links[i][1];
      const bool wide = i + kMaxMatch + 8 <= size;
      while (node >= lowest) {
        const Step step =
            wide ? CompareWide(data + i, data + node, std::min(smaller_prefix, larger_prefix))
                 : CompareNear(data + i, data + node, std::min(smaller_prefix, larger_prefix), cap);
        if (step.prefix > best) best = step.prefix, best_node = node;
        if (step.prefix == kMaxMatch) {
          // Equal over every byte a match can use: i replaces the node.
          *smaller_link = links[node][0];
          *larger_link = links[node][1];
          smaller_link = nullptr;
          break;
        }
        const bool before = step.sorts_before;
        int32_t* const next = &links[node][before ? 0 : 1];
        *(before ? larger_link : smaller_link) = node;
        larger_link = before ? next : larger_link;
        smaller_link = before ? smaller_link : next;
        larger_prefix = before ? step.prefix : larger_prefix;
        smaller_prefix = before ? smaller_prefix : step.prefix;
        node = *next;
      }
      if (smaller_link != nullptr) {
        *smaller_link = -1;
        *larger_link = -1;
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
