// BestMatchFinder: the longest usable match at every index of a file, for the smallest-stream
// packer (--best).
//
// What "usable" means. A match at input index i (the bytes produced before it are exactly
// in[0..i)) may copy from a source that starts at any earlier index j with
//   - 1 <= i - j <= 4096: the ring still holds in[j] (at distance 4096 the source's ring position
//     is the write position itself, and each step reads the byte it then overwrites);
//   - j >= 0: only bytes of this file, so the stream unpacks alike whatever the ring held before;
//   - (j + 1) mod 4096 != 0: the source's ring position is never 0, so no j = 4095 mod 4096;
// and it copies min(17, bytes left) bytes at most. The copy may overlap what it produces
// (i - j < length): the unpacker then reads bytes the same match has just written, which are the
// input's own bytes, so comparing the input with itself gives the right length. Any shorter length
// from the same source is usable too, which is what lets the packer treat the table as a graph.
//
// The method, by length:
// - Two bytes: the newest source of each two-byte pair (an exact table). It is the nearest, so if
//   it has left the window, every other one has too.
// - Three bytes: the newest source of each bucket of three-byte keys. When it holds the same three
//   bytes it is the newest such source; when another key has taken the bucket over since, the
//   sources of the same pair are walked newest first (each index keeps the next older one) until
//   one goes on with the same third byte. Only a pair without a source has no three-byte match.
// - Four bytes, in files of 8 KB or more: the same with buckets of four-byte keys (the walk over
//   the pair's sources then looks for the same four bytes).
// - Five (four in files under 8 KB) to 17 bytes: one binary search tree per bucket of five-byte
//   (four-byte) keys, over the last 4096 indices, ordered by the (at most 17) bytes from each
//   index. Each index is inserted at the root and the old tree is split around it on the way
//   down, so a node's subtree only holds older indices: once the walk reaches an index that has
//   left the window, everything below it has too, and it is cut off there. The search for i is
//   the insertion walk of i itself, and it meets both neighbours of in[i..] in the order of the
//   tree, one of which shares the longest prefix with it. So the longest match is exact, with no
//   bound on the walk. The tree of a bucket holds every source with the same key, so it gives the
//   longest match of the key's length or more; what it finds shorter comes from another key of
//   the bucket and is replaced by the shorter lengths' results.
//
// Where the time goes, and why it is fast. Measured on the benchmark's corpora with trees of
// four-byte keys, the walk takes about 2.6 steps per index on text, 1.2 on script-like binary and
// 0.9 on scripts under 4 KB, so much of the time is the fixed work of every index and the branches
// that the processor cannot predict:
// - Trees of five-byte keys take about 1.5 steps per index on the same text, which pays for the
//   table of four-byte sources once the window is full most of the time; in files under 8 KB the
//   trees are small and the table does not pay (bench/README.md has the figures).
// - The buckets of every index are worked out in a pass of their own before the main loop, which
//   then also asks for the table entries four indices ahead, so that their cache misses overlap
//   the work on the indices before.
// - The results of the lengths below the trees' key are looked up only where the tree found
//   nothing of its key's length. That branch mostly goes the way it went at the index before
//   (inside a repeat or not), and it spares the tables' reads and compares wherever the tree
//   decides: on scripts of about 30 KB it measured 8-10% faster than working them out at every
//   index and selecting with masks. Only a bucket taken over by another key, which is rare, takes
//   the walk over the pair's sources.
// - The walk compares a key as three 8-byte words, of which the first almost always decides. It
//   keeps its side as a branch (a predicted side lets the loads of the next node start early), and
//   the longest prefix with a mask.
// - The loop is specialised for indices with at least 17 + 8 bytes left, for those whose window
//   still reaches back to index 0, and for the runs of sources between the indices that never
//   are one (4095 mod 4096), so these questions cost nothing inside the runs.
// - A match of 17 bytes is the longest the stream can express: keys are compared over 17 bytes
//   only, and a node equal over all 17 is replaced by i (which takes over its two subtrees). Long
//   repeats therefore keep the trees shallow instead of growing chains.
// Measured and dropped (all slower, see bench/README.md): one tree per exact two-byte key (six
// steps per index on text), one per bucket of three-byte keys, selecting the side of a step
// without a branch, two walks of neighbouring indices side by side, and smaller tables (more keys
// share a tree, so the walks get longer). Later, with the tables read only where the tree does not
// decide, none of these paid either: trees of six-byte keys with a table of five-byte sources,
// larger or smaller three- and four-byte tables, a second way per four-byte bucket, the side of a
// step from byte-swapped words, and the in-window tests of the tables selected with masks.
//
// Indices at 4095 mod 4096 are never a source: they are searched but recorded nowhere, so no table
// or tree ever holds them. Near the end of the input a key is cut short; it sorts before every
// longer key that it begins, so the order stays total and the insertion stays the same.
//
// All state is fixed arrays sized for the largest script; the table entries are counted from the
// first file on, so a new file needs no clearing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lib/stream/format.h"

namespace mes::second_generation {

// For every input index i from 1 on, lengths[i] is the longest usable match (0 when no match of
// 2 or more bytes exists) and, when it is at least 2, positions[i] the ring position (1 to 4095)
// of a source that gives it. lengths[0] is 0. Both spans hold at least in.size() entries.
struct UsableMatches {
  std::span<uint8_t> lengths;
  std::span<uint16_t> positions;
};

struct BestMatchFinder {
  static constexpr uint32_t kCapacity = kScriptLimit;

  // in.size() is at most kCapacity.
  void FindAll(std::span<const uint8_t> in, const UsableMatches& out);

  // pairs, triples, quads and heads hold indices counted from the first file on: a file's index i
  // is base + i, and the next file's base is past every index of this one, so entries of earlier
  // files lie below every window and a new file needs no clearing (only when the count would
  // overflow). -1: none.
  uint32_t base = 0;
  uint32_t next_base = 0;
  // Children of each index's node: older indices whose keys are smaller ([2 i]) and larger
  // ([2 i + 1]) (-1: none), counted from the file's start.
  std::array<int32_t, 2 * kCapacity> links;
  static constexpr uint32_t kBucketBits = 16;  // buckets fit 16 bits
  // The newest source index of every two-byte pair.
  std::array<int32_t, 1u << 16> pairs;
  // For every source index, the next older source with the same pair (below 0: none), counted
  // from the file's start.
  std::array<int32_t, kCapacity> previous_pair;
  // The newest source index of every bucket of three-byte keys.
  std::array<int32_t, 1u << kBucketBits> triples;
  // The newest source index of every bucket of four-byte keys.
  std::array<int32_t, 1u << kBucketBits> quads;
  // The root of the tree of every bucket of five-byte keys (four-byte keys in files under
  // 8 KB).
  std::array<int32_t, 1u << kBucketBits> heads;
  // The buckets of the three, four and five bytes from every index of the file.
  struct Buckets {
    uint16_t three;
    uint16_t four;
    uint16_t five;
  };
  std::array<Buckets, kCapacity> buckets;

 private:
  // Where the loop leaves its results: plain pointers passed by value, so that the stores of the
  // lengths (bytes, which may alias anything) do not make the compiler read them again at every
  // index.
  struct Rows {
    uint8_t* lengths;
    uint16_t* positions;
  };
  template <uint32_t kTreeKey, bool kWide, bool kFar>
  void Range(const uint8_t* data, uint32_t size, uint32_t from, uint32_t to, int32_t global,
             Rows out);
  template <uint32_t kTreeKey, bool kWide, bool kFar, bool kSource>
  void At(const uint8_t* data, uint32_t size, uint32_t i, int32_t global, Rows out);
};

}  // namespace mes::second_generation
