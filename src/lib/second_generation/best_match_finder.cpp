#include "lib/second_generation/best_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lib/stream/match.h"

// The step functions are inlined into the loop over the indices whatever the compiler's estimate
// of their size (a call per index measured slower).
#if defined(__GNUC__)
#define MES_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define MES_ALWAYS_INLINE inline
#endif

namespace mes::second_generation {
namespace {

constexpr uint16_t RingPosition(uint32_t j) {
  return static_cast<uint16_t>((j + 1) & kRingMask);
}

// How in[i..] compares with an older key: the length of their common prefix (at most 17, and at
// most what is left of the input), and whether in[i..] sorts before it (when shorter than 17).
struct Step {
  uint32_t prefix;
  bool sorts_before;
};

// Near the end: `cap` bytes are left from `query` on. A key cut short by the end of the input
// sorts before the longer keys that it begins.
inline Step CompareNear(const uint8_t* query, const uint8_t* key, uint32_t from, uint32_t cap) {
  const uint32_t m = from + CommonPrefix(query + from, key + from, cap - from);
  return Step{m, m == cap || query[m] < key[m]};
}

// Inserts index i at the root of its key's tree, whose old root is `node`, splitting the old tree
// around it, and leaves the longest common prefix met (and its node) in best and best_node. The
// next node found smaller than in[i..] becomes the larger child of the last smaller one (at first:
// the new node's smaller subtree), and the other way round. This form is for the last indices of
// the input (fewer than 17 + 8 bytes left), where each comparison stops at the end.
void InsertWalkNear(int32_t* links, const uint8_t* data, uint32_t i, int32_t node, int32_t lowest,
                    uint32_t cap, uint32_t& best_out, int32_t& best_node_out) {
  // Kept in locals: the links written below could alias the outputs.
  uint32_t best = 0;
  int32_t best_node = -1;
  int32_t* smaller_link = &links[2 * i];
  int32_t* larger_link = &links[2 * i + 1];
  uint32_t smaller_prefix = 0;
  uint32_t larger_prefix = 0;
  while (node >= lowest) {
    const uint32_t from = std::min(smaller_prefix, larger_prefix);
    const Step step = CompareNear(data + i, data + node, from, cap);
    if (step.prefix > best) best = step.prefix, best_node = node;
    if (step.prefix == kMaxMatch) {
      // Equal over every byte a match can use: i replaces the node.
      *smaller_link = links[2 * node];
      *larger_link = links[2 * node + 1];
      best_out = best;
      best_node_out = best_node;
      return;
    }
    if (step.sorts_before) {
      *larger_link = node;
      larger_link = &links[2 * node];
      larger_prefix = step.prefix;
    } else {
      *smaller_link = node;
      smaller_link = &links[2 * node + 1];
      smaller_prefix = step.prefix;
    }
    node = links[2 * node + (step.sorts_before ? 0 : 1)];
  }
  *smaller_link = -1;
  *larger_link = -1;
  best_out = best;
  best_node_out = best_node;
}

// The same walk where at least 17 + 8 bytes are left from i: a key is three words, of which the
// first decides almost every step (the other two are read only when it is equal), and the
// longest prefix is kept with a mask. The side of a step stays a branch: it is as good as random,
// but the walk is a chain of dependent loads, and a predicted side lets the next node's loads start
// before the comparison is done (selecting the side without a branch measured slower).
MES_ALWAYS_INLINE void InsertWalkWide(int32_t* links, const uint8_t* data, uint32_t i, int32_t node,
                                      int32_t lowest, uint32_t& best_out, int32_t& best_node_out) {
  const uint8_t* query = data + i;
  const uint64_t q0 = Load64(query);
  const uint64_t q1 = Load64(query + 8);
  const uint64_t q2 = Load64(query + 16);
  uint32_t best = 0;
  int32_t best_node = -1;
  int32_t* smaller_link = &links[2 * i];
  int32_t* larger_link = &links[2 * i + 1];
  while (node >= lowest) {
    const uint8_t* key = data + node;
    uint32_t prefix = EqualLeadingBytes(q0 ^ Load64(key));
    if (prefix == 8) [[unlikely]] {
      // Most keys differ within their first 8 bytes; the other two words only for the rest.
      const uint32_t z1 = EqualLeadingBytes(q1 ^ Load64(key + 8));
      const uint32_t z2 = (q2 ^ Load64(key + 16)) & 0xFF ? 0 : 1;
      prefix += z1 + (z1 == 8 ? z2 : 0);
    }
    const uint32_t longer = 0u - static_cast<uint32_t>(prefix > best);  // all ones: longer
    best_node = static_cast<int32_t>((static_cast<uint32_t>(node) & longer) |
                                     (static_cast<uint32_t>(best_node) & ~longer));
    best = std::max(best, prefix);
    if (prefix == kMaxMatch) [[unlikely]] {
      // Equal over every byte a match can use: i replaces the node.
      *smaller_link = links[2 * node];
      *larger_link = links[2 * node + 1];
      best_out = best;
      best_node_out = best_node;
      return;
    }
    const bool before = query[prefix] < key[prefix];
    int32_t* const child = &links[2 * node + (before ? 0 : 1)];
    *(before ? larger_link : smaller_link) = node;
    larger_link = before ? child : larger_link;
    smaller_link = before ? smaller_link : child;
    node = *child;
  }
  *smaller_link = -1;
  *larger_link = -1;
  best_out = best;
  best_node_out = best_node;
}

// The same walk for an index that is never a source: a plain descent that leaves the tree as it is.
void Search(const int32_t* links, const uint8_t* data, uint32_t i, int32_t node, int32_t lowest,
            uint32_t cap, uint32_t& best, int32_t& best_node) {
  uint32_t smaller_prefix = 0;
  uint32_t larger_prefix = 0;
  while (node >= lowest) {
    const Step step =
        CompareNear(data + i, data + node, std::min(smaller_prefix, larger_prefix), cap);
    if (step.prefix > best) best = step.prefix, best_node = node;
    if (step.prefix == cap) return;
    if (step.sorts_before) {
      larger_prefix = step.prefix;
      node = links[2 * node];
    } else {
      smaller_prefix = step.prefix;
      node = links[2 * node + 1];
    }
  }
}

// How many indices ahead the table entries are asked for.
constexpr uint32_t kAhead = 4;

// From this size on the trees are kept per bucket of five bytes rather than four: then the
// window is full most of the time and the trees deep enough that a walk shorter by about one step
// pays for the table of four-byte sources (measured faster on 100,000 bytes of text, slower on
// scripts under 4 KB).
constexpr uint32_t kFiveByteTreesFrom = 2 * kRingSize;

// The buckets of the three, four and five bytes from an index, from the bytes as one little-endian
// word: each key is shifted to the top of the word (which drops the bytes after it) and hashed by
// a multiplication. Which keys share a bucket never changes a result: a walk meets the same
// sources of its own key whatever else is in the tree, and the tables' entries are checked
// against the bytes.
inline uint32_t Bucket(uint64_t word, uint32_t key_bytes, uint64_t factor) {
  return static_cast<uint32_t>(((word << (64 - 8 * key_bytes)) * factor) >>
                               (64 - BestMatchFinder::kBucketBits));
}
constexpr uint64_t kFactor3 = 0x9E3779B97F4A7C15u;
constexpr uint64_t kFactor4 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kFactor5 = 0x165667B19E3779F9u;
// The bytes from `bytes` as a little-endian word, of 8 and of 4 bytes, and the first `count`
// bytes alone (count < 8) where fewer than 8 are readable.
inline uint64_t Word64(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    return Load64(bytes);
  } else {
    uint64_t word = 0;
    for (uint32_t k = 0; k < 8; ++k)
      word |= uint64_t{bytes[k]} << (8 * k);
    return word;
  }
}
inline uint64_t ShortWord(const uint8_t* bytes, uint32_t count) {
  uint64_t word = 0;
  for (uint32_t k = 0; k < count; ++k)
    word |= uint64_t{bytes[k]} << (8 * k);
  return word;
}
inline uint32_t Triple(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}
inline uint32_t Word(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  } else {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  }
}

}  // namespace

void BestMatchFinder::FindAll(std::span<const uint8_t> in, const UsableMatches& out) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  if (size == 0) return;
  if (next_base == 0 || next_base > INT32_MAX - kCapacity) {
    pairs.fill(-1);
    triples.fill(-1);
    quads.fill(-1);
    heads.fill(-1);
    next_base = 1;
  }
  base = next_base;
  next_base = base + size;
  // Table entries minus `global` are indices of this file (those of earlier files come out below
  // 0).
  const int32_t global = static_cast<int32_t>(base);
  const uint8_t* data = in.data();
  out.lengths[0] = 0;
  out.lengths[size - 1] = 0;
  // The buckets of every index first, in a pass of its own: the loop below then only reads them,
  // also kAhead indices ahead to ask for their table entries.
  const auto put = [this](uint32_t i, uint64_t word) {
    buckets[i] = Buckets{static_cast<uint16_t>(Bucket(word, 3, kFactor3)),
                         static_cast<uint16_t>(Bucket(word, 4, kFactor4)),
                         static_cast<uint16_t>(Bucket(word, 5, kFactor5))};
  };
  uint32_t i = 0;
  for (; i + 8 <= size; ++i)
    put(i, Word64(data + i));
  // The last indices: the bytes past the end count as 0 (a bucket of fewer bytes than its key is
  // never read).
  for (; i < size; ++i)
    put(i, ShortWord(data + i, size - i));
  const Rows rows{out.lengths.data(), out.positions.data()};
  // The indices with at least 17 + 8 bytes from them, then the rest.
  const uint32_t wide_end = size > kMaxMatch + 8 ? size - (kMaxMatch + 8) + 1 : 0;
  // Not std::min, which binds the constant to a reference: under link-time optimisation MinGW's
  // linker then warns of the constant's section without a symbol.
  const uint32_t near_end = wide_end < kRingSize ? wide_end : kRingSize;
  if (size >= kFiveByteTreesFrom) {
    Range<5, true, false>(data, size, 0, near_end, global, rows);
    Range<5, true, true>(data, size, near_end, wide_end, global, rows);
    Range<5, false, true>(data, size, wide_end, size - 1, global, rows);
  } else {
    Range<4, true, false>(data, size, 0, near_end, global, rows);
    Range<4, true, true>(data, size, near_end, wide_end, global, rows);
    Range<4, false, true>(data, size, wide_end, size - 1, global, rows);
  }
}

// The indices from `from` to `to` (excluded): those that are sources in runs between the ones that
// are not (4095 mod 4096).
template <uint32_t kTreeKey, bool kWide, bool kFar>
void BestMatchFinder::Range(const uint8_t* data, uint32_t size, uint32_t from, uint32_t to,
                            int32_t global, Rows out) {
  while (from < to) {
    const uint32_t zero = from | kRingMask;
    for (const uint32_t stop = std::min(zero, to); from < stop; ++from)
      At<kTreeKey, kWide, kFar, true>(data, size, from, global, out);
    if (from == zero && from < to)
      At<kTreeKey, kWide, kFar, false>(data, size, from++, global, out);
  }
}

// One index of FindAll. kTreeKey: the trees are kept per bucket of 4 or 5 bytes (with 5, the
// four-byte table finds the matches of 4 bytes). kWide: at least 17 + 8 bytes from i on. kFar: i
// may be 4096 or more (so that the window does not reach back to index 0). kSource: i is not
// 4095 mod 4096.
template <uint32_t kTreeKey, bool kWide, bool kFar, bool kSource>
MES_ALWAYS_INLINE void BestMatchFinder::At(const uint8_t* data, uint32_t size, uint32_t i,
                                           int32_t global, Rows out) {
  const auto local = [global](int32_t entry) { return entry - global; };
  const uint32_t cap = kWide ? kMaxMatch : std::min(kMaxMatch, size - i);
  const int32_t lowest = kFar && i > kRingSize ? static_cast<int32_t>(i - kRingSize) : 0;
  constexpr bool source = kSource;
  const int32_t me = static_cast<int32_t>(i);
  if (kWide || i + kAhead + 5 <= size) {
    Prefetch(&triples[buckets[i + kAhead].three]);
    if (kTreeKey == 5) {
      Prefetch(&quads[buckets[i + kAhead].four]);
      Prefetch(&heads[buckets[i + kAhead].five]);
    } else {
      Prefetch(&heads[buckets[i + kAhead].four]);
    }
  }
  // Two bytes: the newest source with the same pair (in the window or not).
  int32_t& pair = pairs[uint32_t{data[i]} << 8 | data[i + 1]];
  const int32_t newest_pair = local(pair);
  if (source) {
    pair = global + me;
    previous_pair[i] = newest_pair;
  }
  // kTreeKey bytes and more: the tree of the bucket of the first kTreeKey bytes, which every
  // source joins. It holds every source that shares those bytes, so its longest match is the
  // longest of kTreeKey bytes or more; a shorter one may come from another key of the bucket.
  uint32_t best = 0;
  int32_t best_node = -1;
  if (cap >= kTreeKey) {
    int32_t& head = heads[kTreeKey == 5 ? buckets[i].five : buckets[i].four];
    const int32_t root = local(head);
    if (!source) {
      Search(links.data(), data, i, root, lowest, cap, best, best_node);
    } else {
      head = global + me;
      if (kWide) {
        InsertWalkWide(links.data(), data, i, root, lowest, best, best_node);
      } else {
        InsertWalkNear(links.data(), data, i, root, lowest, cap, best, best_node);
      }
    }
  }
  // Two bytes up to kTreeKey - 1, only where the tree found nothing of its key's length (what it
  // found shorter comes from another key of its bucket and is replaced): the newest source of the
  // four bytes' bucket (with trees of five), else that of the three bytes' bucket, each when it
  // holds the same bytes, else the newest source of the pair. When another key took a bucket
  // over since, the sources of the same pair are walked newest first. Whether the tree found its
  // key's length is a branch: it mostly goes the way of the index before (inside a repeat or
  // not), and it spares the tables' reads and compares where the tree decides.
  if (best < kTreeKey) {
    bool found = false;
    if (kTreeKey == 5 && cap > 3) {
      const uint32_t key = Word(data + i);
      int32_t node = local(quads[buckets[i].four]);
      if (node >= lowest && Word(data + node) != key) [[unlikely]] {
        node = newest_pair;
        while (node >= lowest && Word(data + node) != key)
          node = previous_pair[node];
      }
      if (node >= lowest) best = 4, best_node = node, found = true;
    }
    if (!found && cap > kMinMatch) {
      int32_t node = local(triples[buckets[i].three]);
      const uint32_t three = (cap > 3 ? Word(data + i) : Triple(data + i)) & 0xFFFFFF;
      if (node >= lowest &&
          ((cap > 3 ? Word(data + node) : Triple(data + node)) & 0xFFFFFF) != three) [[unlikely]] {
        node = newest_pair;
        while (node >= lowest && data[node + 2] != data[i + 2])
          node = previous_pair[node];
      }
      if (node >= lowest) best = 3, best_node = node, found = true;
    }
    if (!found) {
      const bool pair_in_window = newest_pair >= lowest;
      best = pair_in_window ? kMinMatch : 0;
      best_node = newest_pair;
    }
  }
  if (source && cap > kMinMatch) {
    if (kTreeKey == 5 && cap > 3) quads[buckets[i].four] = global + me;
    triples[buckets[i].three] = global + me;
  }
  // best is 0 or at least 2; at i = 0 it is 0. Without a match the position is not used.
  out.lengths[i] = static_cast<uint8_t>(best);
  out.positions[i] = RingPosition(static_cast<uint32_t>(best_node));
}

}  // namespace mes::second_generation
