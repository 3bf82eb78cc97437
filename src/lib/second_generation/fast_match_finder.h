// FastMatchFinder: the same answers as the reference window scan, found through per-file indexes.
//
// The reference scan walks the HistoryRing from its oldest ring position to its newest and may
// try 4095 attempts per coding position. From coding position p = 4096 on, the ring position at
// scan offset t holds in[p - 4096 + t], so the scan is a comparison of the input with itself, and
// its result can be worked out without replaying it:
//
// - An attempt at offset t with common prefix m(t) (counted up to E = S - p, the bytes left)
//   matches c(t) = min(m(t), K(t)) bytes, K(t) = floor((4094 - t) / 2) + 1, because the scan
//   stops once offset + current length reaches 4095. It ends the whole search when m(t) >= K(t)
//   or m(t) == E. K falls as t grows, so after such an end no later attempt could have done
//   better than a tie, and ties never replace: for an ordinary offset the end changes nothing
//   (and its 8-bit length never wraps, since 17 bytes end the search long before).
// - The result is the oldest offset with the largest min(c(t), 17), taken only when it is
//   strictly longer than what CheckRepeats found.
// - One offset is special: t0 = 4095 - r, which starts at ring position 0. Its attempt never
//   becomes the best, but it can end the search (m >= K, or m == E), and when it matches 256 bytes
//   the 8-bit current length wraps to 0 and the scan goes on at t0 + 256 as a new attempt, so the
//   offsets t0 + 1 to t0 + 255 are never tried. Once per search the finder replays that attempt
//   (it usually fails on its first byte) and turns the outcome into one range of offsets that the
//   scan never tries: t0 alone, t0 to t0 + 255, or everything from t0 on.
// - Below coding position 4096 the window search does nothing, and only CheckRepeats counts.
//
// Why it is fast: only offsets whose first bytes match can win, and the finder visits exactly
// those, oldest first, through chains of next occurrences built once per file for keys of 2, 3
// and 4 bytes (hashed into small tables, so a chain may hold a stray index that the comparison
// rejects). Every chain has a head per key pointing at its oldest index still inside the window;
// when an index leaves the window it is the oldest of its key, so its heads simply move on to its
// successors, one step per byte, in the same loop that records the newest index of each byte
// value. That step hashes the leaving index again, which costs less than keeping its buckets in
// memory for the whole file. (Heads moved only when their bucket is looked up cost more: the
// skipped links are scattered, while the step per byte reads them in order.)
//
// Matches of 4 bytes and more come from a walk over the 4-byte chain, which is short even on text
// (about seven entries per coding position): each candidate is compared 8 bytes at a time and only
// a strictly longer match counts. The walk runs over input indices: since K(t) > best exactly when
// the index is at most newest - 2 best, the bound is the walk's end, moved down as the best grows,
// and the walk also stops at the first match of 17 bytes (or of all that is left). When nothing of
// 4 bytes wins, the answer is the oldest occurrence of 3 (else 2) bytes that the scan reaches: the
// first true entry of that chain. A best length of 1 makes no token and its position is never
// read, but the length is kept as the scan leaves it, from the table of the newest index of
// every byte value. At the end of a search the heads of the next one are asked for, so that
// their cache misses overlap the packing loop.
//
// The build and the moves are bound by the scattered head tables, not by arithmetic.
//
// All state is fixed arrays; nothing is allocated. The links are sized for the largest input
// (105,004 bytes) and the head tables for the largest bucket count, but a file touches only what
// its size needs: the links of its own bytes, and heads in proportion to its size, which is all
// that Reset clears. The HistoryRing is not read: from 4096 on it holds exactly the input bytes
// that are compared. (A larger input, which the frame and the C interface refuse, is coded in
// literal tokens.)
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lib/second_generation/match_finder.h"
#include "lib/stream/format.h"

namespace mes::second_generation {

struct FastMatchFinder {
  static constexpr uint32_t kCapacity = kScriptLimit;
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  // FindMatch compares the input with itself; the packing loop need not fill the ring for it.
  static constexpr bool kReadsRing = false;
  // Chains for keys of 2 to kLevels bytes.
  static constexpr uint32_t kLevels = 4;
  static_assert(kLevels >= 2 && kLevels <= 4, "a key is read as one 32-bit word");
  // Bits of the chains' buckets for the largest files. A smaller file gets fewer, down to
  // kMinHashBits, so that clearing its heads costs in proportion to its size.
  static constexpr uint32_t kMaxHashBits = 15;
  static constexpr uint32_t kMinHashBits = 10;
  static_assert(kMinHashBits <= kMaxHashBits && kMaxHashBits < 32);

  // Builds the chains for a new file, for window searches at coding positions from `from` to
  // `to` - 1 (by default all of them): the file can be searched from its middle on, and piece by
  // piece, at the cost of indexing 4096 bytes before each piece.
  void Reset(std::span<const uint8_t> in, uint32_t from = 0, uint32_t to = UINT32_MAX);
  // p: coding position (at least 1, below in.size(), strictly increasing within a file);
  // r: last position, p mod 4096.
  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p, uint16_t r,
                 Match& match);
  // Moves the window on to offset 0 at input index `base`: the heads of the indices that left it
  // pass to their successors, and the indices that entered it are counted in last_byte.
  void Slide(const uint8_t* data, uint32_t base);

  // All input indices whose first bytes fall into the same bucket, in increasing order.
  struct Chain {
    // For every bucket, its oldest index at or after window_base (kNone: no further one); only
    // the first 2^(64 - HashShift()) are in use for the current file.
    std::array<uint32_t, 1u << kMaxHashBits> head{};
    // For every input index, the next index in the same bucket (kNone at the end).
    std::array<uint32_t, kCapacity> next{};
  };

  // Input index of offset 0 at the last window search: everything before it has left the window.
  uint32_t window_base = 0;
  std::array<Chain, kLevels - 1> chains;
  // The newest index (below filled_to) of every byte value, kNone before its first occurrence.
  std::array<uint32_t, 256> last_byte{};
  uint32_t filled_to = 0;
  // kMaxHashBits minus the bits of the current file's buckets: 0 (the largest table) until the
  // first Reset, so that a new finder is all zero bytes and can be had as zero pages, alone or
  // in a split state (zero_pages.h).
  uint8_t hash_narrowing = 0;

  // 64 minus the bits of the current file's buckets.
  uint32_t HashShift() const { return 64 - kMaxHashBits + hash_narrowing; }
};

}  // namespace mes::second_generation
