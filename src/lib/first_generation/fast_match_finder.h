// MatchFinder of the first-generation packer, fast form: the single forward pass, reproduced from
// an index of the ring's byte pairs instead of one comparison per ring position.
//
// The reference scan (ReferenceMatchFinder) walks the 4095 ring positions from the one after the
// last position r to r - 1 and splits them into attempts: an attempt starts with the current
// length at 0, compares position after position with in[p], in[p + 1], ... and ends at the first
// failed comparison, which it swallows, or when its 8-bit length wraps from 255 to 0 after 256
// equal bytes. Only an attempt that matches two or more bytes can record a candidate or stop the
// scan; every other one covers a single position (which does not hold in[p]) or two positions (the
// first holds in[p], the next one does not hold in[p + 1]) and leaves no trace. An attempt of two
// or more bytes starts at a position whose pair of bytes is in[p], in[p + 1]: a "pair position".
// So the scan is decided by the pair positions and by which of them start an attempt:
//
//  - A pair position that lies inside an earlier attempt of two or more bytes is swallowed.
//  - Otherwise the scan reaches it through attempts of one or two positions, starting from the
//    position where the last long attempt ended (or from the first position). When in[p + 1]
//    equals in[p], a two-position attempt ends a run of in[p] bytes and swallows a position that
//    is not in[p], so the first pair position at or after the resume point always starts an
//    attempt. When they differ, a pair position is the last position of its run of in[p] bytes;
//    the scan enters every run at its first position (a two-position attempt can only skip a
//    position that follows an in[p] byte) or at the resume point if that lies inside the run, and
//    then crosses the run two positions at a time. The pair position starts an attempt exactly
//    when its distance from that entry position is even; when it is odd, the two-position attempt
//    from the position before swallows it and the scan resumes after it.
//  - An attempt that starts at position t compares at most min(17, bytes left, 4095 - offset of
//    t) bytes before the scan stops (the 17-byte stop, the end-of-input stop, the end of the scan
//    at r - 1), and records when its length is at least the best length, so the latest of equally
//    long attempts wins. An attempt that starts at ring position 0 never records; it may run on
//    to 255 bytes, stop the scan when it matches every byte left (fewer than 256), or wrap after
//    256 bytes, after which the next position starts a new attempt.
//
// Visiting the pair positions of in[p], in[p + 1] in scan order and applying these rules yields
// the same best length and match position as the reference scan for every ring, input and coding
// position: the ring positions between pair positions are never looked at, because nothing there
// can record, stop the scan or move where the next long attempt starts except as the run rule
// says. On text a pair stands a few dozen times in the ring where its first byte stands hundreds
// of times, and a visit mostly costs one word read: taken from the position before the pair
// position, it tells whether that position holds in[p] (the run rule) and how far the attempt's
// first seven bytes match.
//
// The search by length. Walking the pair positions in scan order costs a resume point and a run
// rule at each position, two branches that go either way on text. Most searches (24 bytes ahead
// or more) instead take each position's length first (at most 17, at most to the end of the
// scan): the answer is the first position of 17 bytes that starts an attempt, else the latest
// position of the greatest length that starts one, so only the few positions that can be the
// answer are asked whether they start an attempt, newest first. An attempt of four bytes or more
// starts at a position that holds in[p] to in[p + 3], so the search walks an index of the ring's
// runs of four bytes, whose lists are several times shorter than the pair lists on text and on few
// letters alike. Only where no position of four bytes or more starts an attempt do the shorter
// lengths decide: the answer is then the newest position that matches exactly three bytes and
// starts an attempt, found in the lists of the ring's byte triples, else the newest of exactly two
// in the pair lists, else none; each of those walks ends at its answer.
// Whether a position starts an attempt is settled locally: the scan's state
// before a position is the length of the attempt under way, 0 to 16 (at 17 the scan stops) and
// no more than the positions scanned so far. Most often no attempt can be under way at the
// position before (where it holds in[p + j], the j positions before it do not hold in[p] to
// in[p + j - 1]): whatever came before, the position starts one. Else every state that can be is
// followed from a few positions back at once, as bits (each moves on where the position holds the
// byte it expects, falls to 0 where not), until one state is left or 0 is gone; from the first
// position of the scan there is one state. An attempt from ring position 0 never records and may
// count past 17: where it matches 17 bytes, the ordered walk below decides.
//
// The index: for each of 16384 keys (a hash of a byte and the next byte) a singly linked list of
// the ring positions whose pair of bytes has that key, newest first, each entry the stamp of the
// position's write: a count of the bytes stored that goes up by one per byte and whose low 12 bits
// are the ring position. Writing a byte only puts the pair that it completes (of the position
// before) at the front of its list: nothing is taken out. An entry is in the ring while it is less
// than a ring behind the clock; the ring is written oldest position first, so the list's entries
// after the first stale one are stale too, and a walk stops there. The position written last is not
// listed: its pair still has the old byte after it, and the scan never starts there. The write
// position jumps back to 1 at each file, so Reset moves the clock on by more than a ring, which
// leaves every entry behind (nothing is cleared), and lists the ring as it stands in scan order, 1
// .. 4095 (position 0, before the first write position, is the one left out): 4095 insertions,
// about the cost of one reference scan. Once in 2^30 bytes every list is emptied at once, so that
// no stamp is read a whole turn of the counter after it was written. A search walks its list newest
// first and picks its answer by offsets and lengths; the ordered walk reads the list into an array
// first. The finder also keeps a copy of the ring with its last bytes repeated before it and its
// first bytes repeated past its end, so that words are read without wrapping. The triple lists are
// kept the same way, one position shorter (the two positions written last are left out), and the
// lists of four bytes two positions shorter, each under a hash of its bytes into the same 16384
// keys. A list may hold other runs of the same key, whose positions match fewer bytes and are
// passed over (with a few heads in all, about 200 KB, the lists' upkeep stays in the processor's
// second-level cache). All state is fixed arrays, set up once for an all-zero ring.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lib/first_generation/match_finder.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"

namespace mes::first_generation {

struct FastMatchFinder {
  // The lists' keys: hashes of two, three and four bytes (Hash).
  static constexpr uint32_t kKeyBits = 14;
  static constexpr uint32_t kKeyCount = uint32_t{1} << kKeyBits;
  // The ring's last bytes repeated before its start (a word read from the position before a
  // pair position, the word of the eight bytes before it that holds a run of the lead byte, and
  // the 16 bytes before a position that an attempt under way may have matched) and its
  // first bytes repeated past its end (an attempt reads at most 256 of them, and word compares read
  // up to 8 bytes at once).
  static constexpr uint32_t kMirrorFront = 16;
  static constexpr uint32_t kMirrorTail = 256 + 16;

  // The stamp of the byte written last: one more with every byte stored, and its low 12 bits are
  // that byte's ring position.
  uint32_t clock = 0;
  // The stamp at the last time every head was made stale (so that no stamp is read a whole turn
  // of the counter after it was written).
  uint32_t heads_refreshed = 0;
  // Each pair key's newest listed stamp (a stamp more than a ring behind the clock: none).
  std::array<uint32_t, kKeyCount> pair_head;
  // For each listed ring position, the stamp listed before it under the same key.
  std::array<uint32_t, kRingSize> pair_previous;
  // The same lists for the ring's byte triples.
  std::array<uint32_t, kKeyCount> triple_head;
  std::array<uint32_t, kRingSize> triple_previous;
  // The same lists for the ring's runs of four bytes; the three positions written last are left
  // out.
  std::array<uint32_t, kKeyCount> quad_head;
  std::array<uint32_t, kRingSize> quad_previous;
  std::array<uint8_t, kMirrorFront + kRingSize + kMirrorTail> mirror;
  // During a search: for each byte value, the bits j (0 to 15) where in[p + j] holds it.
  std::array<uint16_t, 256> lead_positions{};
  bool positions_set = false;
  // During a search: the listed positions that match the longest length so far, newest first.
  std::array<uint16_t, kRingSize> candidates;
  // During a search: every listed position visited, newest first, and the bytes it matches.
  std::array<uint16_t, kRingSize> visited;
  std::array<uint8_t, kRingSize> lengths;

  // The index of an all-zero ring, in the order of a file's first scan.
  FastMatchFinder();
  // Rethreads the index from `ring` in the scan order of a file that starts writing at 1.
  void Reset(const HistoryRing& ring, std::span<const uint8_t> in);
  // Rethreads the index from `ring` in the scan order that follows a write at `last`: the next
  // Store goes to last + 1 (a file can so be searched from its middle on).
  void ResetAfter(const HistoryRing& ring, uint16_t last);
  // Writes `byte` at `position` of the ring and keeps the index in step. The positions come one
  // after another from 1 since the last Reset.
  void Store(HistoryRing& ring, uint16_t position, uint8_t byte);
  // p: coding position (at least 1, below in.size()); r: last position, p mod 4096.
  bool FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint16_t p, uint16_t r,
                 Match& match);

 private:
  static constexpr uint16_t Hash(uint32_t value) {
    return static_cast<uint16_t>((value * 2654435761u) >> (32 - kKeyBits));
  }
  static constexpr uint16_t PairKey(uint8_t first, uint8_t second) {
    return Hash((uint32_t{first} << 8) | second);
  }
  static constexpr uint16_t TripleKey(uint8_t first, uint8_t second, uint8_t third) {
    return Hash((uint32_t{first} << 16) | (uint32_t{second} << 8) | third);
  }
  static constexpr uint16_t QuadKey(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth) {
    return Hash((uint32_t{first} << 24) | (uint32_t{second} << 16) | (uint32_t{third} << 8) |
                fourth);
  }
  void Rebuild(const uint8_t* bytes, uint16_t last);
  // Bytes ahead from which the search by length runs (the 17 it may compare and a word more).
  static constexpr uint32_t kLongestFirst = 24;
  // LongestFirst's answer when no position of four bytes or more starts an attempt.
  static constexpr int kShorterDecide = -2;
  // The bytes of the longest lists' keys, walked first.
  static constexpr uint32_t kKeyBytes = 4;
  int LongestFirst(std::span<const uint8_t> in, uint16_t p, uint16_t r, Match& match);
  template <uint32_t kLength>
  int NewestOfLength(std::span<const uint8_t> in, uint16_t p, uint16_t r, Match& match);
  bool StartsAttempt(const uint8_t* ahead, uint16_t scan_start, uint16_t candidate);
  template <bool kWordAhead>
  bool Scan(std::span<const uint8_t> in, uint16_t p, uint16_t r, Match& match);
};

// Inline: the packing loop calls it for every byte.
inline void FastMatchFinder::Store(HistoryRing& ring, uint16_t position, uint8_t byte) {
  ring[position] = byte;
  position &= kRingMask;
  ++clock;  // its position is `position`
  uint8_t* const copy = mirror.data() + kMirrorFront;
  copy[position] = byte;
  if (position < kMirrorTail) copy[kRingSize + position] = byte;
  if (position >= kRingSize - kMirrorFront) mirror[position - (kRingSize - kMirrorFront)] = byte;
  // The pair before this byte and the triple two before it are now complete and newest in their
  // lists. What the lists still hold of the position just written is left behind: it is more than
  // a ring old.
  const uint16_t before = (position - 1) & kRingMask;
  const uint16_t value = PairKey(copy[before], byte);
  pair_previous[before] = pair_head[value];
  pair_head[value] = clock - 1;
  const uint16_t two_before = (position - 2) & kRingMask;
  const uint16_t key = TripleKey(copy[two_before], copy[before], byte);
  triple_previous[two_before] = triple_head[key];
  triple_head[key] = clock - 2;
  const uint16_t three_before = (position - 3) & kRingMask;
  const uint16_t quad = QuadKey(copy[three_before], copy[two_before], copy[before], byte);
  quad_previous[three_before] = quad_head[quad];
  quad_head[quad] = clock - 3;
}

}  // namespace mes::first_generation
