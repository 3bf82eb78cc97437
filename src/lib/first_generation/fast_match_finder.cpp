#include "lib/first_generation/fast_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/stream/match.h"

namespace mes::first_generation {

namespace {

// The scan visits offsets 0 to 4094 from the ring position after the last position; an attempt that
// is to match two bytes must start at offset 4093 at the latest.
constexpr uint32_t kScanPositions = 4095;
constexpr uint32_t kLastPairOffset = kScanPositions - 2;
// The byte of a word that comes first in memory.
constexpr uint64_t kFirstByte =
    std::endian::native == std::endian::little ? uint64_t{0xFF} : uint64_t{0xFF} << 56;

// Equal bytes of `from` and `ahead`, counted up to `limit`; the first `known` are known to be
// equal.
inline uint32_t MatchLength(const uint8_t* from, const uint8_t* ahead, uint32_t known,
                            uint32_t limit) {
  return limit <= known ? known : known + CommonPrefix(from + known, ahead + known, limit - known);
}

// Whether the first `count` bytes (1 to 8, in memory order) of a word difference are 0.
inline bool SameFirstBytes(uint64_t difference, uint32_t count) {
  return (std::endian::native == std::endian::little ? difference << (64 - 8 * count)
                                                     : difference >> (64 - 8 * count)) == 0;
}

// One bit per byte of `word` (bit k for the k-th byte in memory order) that is 0.
inline uint32_t ByteMask(uint64_t word) {
  const uint64_t low = 0x7F7F7F7F7F7F7F7Fu;
  const uint64_t zero = ~(((word & low) + low) | word | low);  // 0x80 in each zero byte
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080u) >> 56);
  } else {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < 8; ++k)
      bits |= static_cast<uint32_t>((zero >> (63 - 8 * k)) & 1) << k;
    return bits;
  }
}

// The equal bytes at the end (in memory order) of a word whose difference is `difference`, not 0.
inline uint32_t EqualTrailingBytes(uint64_t difference) {
  const int zeros = std::endian::native == std::endian::little ? std::countl_zero(difference)
                                                               : std::countr_zero(difference);
  return static_cast<uint32_t>(zeros) / 8;
}

}  // namespace

// A listed stamp more than this far behind the clock is no longer in the ring (its position was
// written again since), or was never listed in this file's order.
constexpr uint32_t kListedAge = kScanPositions;
// The heads are made stale again long before the clock turns a whole round.
constexpr uint32_t kRefreshAfter = uint32_t{1} << 30;

FastMatchFinder::FastMatchFinder() {
  pair_head.fill(clock - 2 * kRingSize);
  triple_head.fill(clock - 2 * kRingSize);
  pair_previous.fill(clock - 2 * kRingSize);
  triple_previous.fill(clock - 2 * kRingSize);
  quad_head.fill(clock - 2 * kRingSize);
  quad_previous.fill(clock - 2 * kRingSize);
  const std::array<uint8_t, kRingSize> zeros{};
  Rebuild(zeros.data(), 0);
}

void FastMatchFinder::Reset(const HistoryRing& ring, std::span<const uint8_t> /*in*/) {
  Rebuild(ring.bytes.data(), 0);
}

void FastMatchFinder::ResetAfter(const HistoryRing& ring, uint16_t last) {
  Rebuild(ring.bytes.data(), last & kRingMask);
}

void FastMatchFinder::Rebuild(const uint8_t* bytes, uint16_t last) {
  // The clock moves on by more than a ring, to a stamp whose position is `last`: every stamp
  // listed before is then too old to be read, and nothing is cleared.
  const uint32_t moved = clock + kRingSize;
  clock = moved + ((last - moved) & kRingMask);
  if (clock - heads_refreshed >= kRefreshAfter) {
    pair_head.fill(clock - 2 * kRingSize);
    triple_head.fill(clock - 2 * kRingSize);
    quad_head.fill(clock - 2 * kRingSize);
    heads_refreshed = clock;
  }
  uint8_t* const copy = mirror.data() + kMirrorFront;
  std::memcpy(copy, bytes, kRingSize);
  std::memcpy(copy + kRingSize, copy, kMirrorTail);
  std::memcpy(mirror.data(), copy + kRingSize - kMirrorFront, kMirrorFront);
  // The ring positions in scan order after a write at `last`, which is left out, as if they had
  // been written one after the other up to `last`. For a new file `last` is 0: the first write
  // goes to 1 and the scan from last position 1 visits positions 2 .. 4095, 0.
  for (uint32_t k = 1; k < kRingSize; ++k) {
    const uint32_t stamp = clock - kRingSize + k;
    const uint16_t position = static_cast<uint16_t>(stamp & kRingMask);
    const uint16_t value = PairKey(copy[position], copy[position + 1]);
    pair_previous[position] = pair_head[value];
    pair_head[value] = stamp;
  }
  // The triples likewise, with the position before `last` left out too.
  for (uint32_t k = 1; k + 1 < kRingSize; ++k) {
    const uint32_t stamp = clock - kRingSize + k;
    const uint16_t position = static_cast<uint16_t>(stamp & kRingMask);
    const uint16_t key = TripleKey(copy[position], copy[position + 1], copy[position + 2]);
    triple_previous[position] = triple_head[key];
    triple_head[key] = stamp;
  }
  // The runs of four bytes, with the two positions before `last` left out too.
  for (uint32_t k = 1; k + 2 < kRingSize; ++k) {
    const uint32_t stamp = clock - kRingSize + k;
    const uint16_t position = static_cast<uint16_t>(stamp & kRingMask);
    const uint16_t key =
        QuadKey(copy[position], copy[position + 1], copy[position + 2], copy[position + 3]);
    quad_previous[position] = quad_head[key];
    quad_head[key] = stamp;
  }
}

bool FastMatchFinder::FindMatch(const HistoryRing& /*ring*/, std::span<const uint8_t> in,
                                uint16_t p, uint16_t r, Match& match) {
  if (in.size() - p >= kLongestFirst) {
    int found = LongestFirst(in, p, r, match);
    if (found == kShorterDecide) found = NewestOfLength<3>(in, p, r, match);
    if (found == kShorterDecide) found = NewestOfLength<2>(in, p, r, match);
    if (found >= 0) {
      // The next search's lists are looked up while the bytes up to it are stored.
      const uint8_t* const next = in.data() + p + (found != 0 ? match.best_length : 1);
      Prefetch(&quad_head[QuadKey(next[0], next[1], next[2], next[3])]);
      Prefetch(&triple_head[TripleKey(next[0], next[1], next[2])]);
      Prefetch(&pair_head[PairKey(next[0], next[1])]);
      return found != 0;
    }
  }
  // With eight bytes ahead, one word read from the position before a pair position tells both
  // whether that position holds the lead byte and how far the first seven bytes match.
  return in.size() - p >= 8 ? Scan<true>(in, p, r, match) : Scan<false>(in, p, r, match);
}

bool FastMatchFinder::StartsAttempt(const uint8_t* ahead, uint16_t scan_start, uint16_t candidate) {
  const uint8_t* const ring_bytes = mirror.data() + kMirrorFront;
  const uint32_t offset = (candidate - scan_start) & kRingMask;
  if (offset == 0) return true;
  // Most often no attempt can be under way at the position before: an attempt that has matched
  // j + 1 bytes there (j from 0 to 15, and no further back than the first position) holds
  // in[p + j] in it and in[p] to in[p + j - 1] in the j positions before it. Where one can, the
  // states below decide.
  const uint64_t ahead_word = Load64(ahead);
  const uint64_t before = 0x0101010101010101u * ring_bytes[(candidate - 1) & kRingMask];
  uint32_t ends = ByteMask(Load64(ahead) ^ before) | ByteMask(Load64(ahead + 8) ^ before) << 8;
  if (offset < kMaxMatch - 1) ends &= (1u << offset) - 1;
  bool live = false;
  while (ends != 0 && !live) {
    const uint32_t j = static_cast<uint32_t>(std::countr_zero(ends));
    ends &= ends - 1;
    const uint8_t* const from = ring_bytes + candidate - 1 - j;
    live = j <= 8 ? j == 0 || SameFirstBytes(Load64(from) ^ ahead_word, j)
                  : Load64(from) == ahead_word &&
                        SameFirstBytes(Load64(from + 8) ^ Load64(ahead + 8), j - 8);
  }
  if (!live) return true;
  if (!positions_set) {
    for (uint32_t j = 0; j < kMaxMatch - 1; ++j)
      lead_positions[ahead[j]] = static_cast<uint16_t>(lead_positions[ahead[j]] | (1u << j));
    positions_set = true;
  }
  // The scan's state before a position is the length of the attempt under way, 0 to 16 (at 17 it
  // would have stopped) and no more than the positions scanned so far. From a few positions back,
  // every length that could be is followed at once, as bits: each moves on where the position
  // holds the byte it expects and drops to 0 where not. Where only 0 is left at `candidate`, it
  // starts an attempt; where 0 is gone, it does not; else the look starts further back.
  for (uint32_t back : {8u, 64u, kRingSize}) {
    const uint32_t from_offset = offset > back ? offset - back : 0;
    uint32_t states = (2u << std::min(from_offset, kMaxMatch - 1)) - 1;
    for (uint32_t at = scan_start + from_offset; at != scan_start + offset; ++at) {
      const uint32_t expected = lead_positions[ring_bytes[at & kRingMask]];
      states = ((states & expected) << 1) | ((states & ~expected) != 0 ? 1u : 0u);
    }
    if (states == 1) return true;
    if ((states & 1) == 0) return false;
  }
  return false;  // from the first position of the scan only one state is followed
}

template <uint32_t kLength>
int FastMatchFinder::NewestOfLength(std::span<const uint8_t> in, uint16_t p, uint16_t r,
                                    Match& match) {
  // No position that matches more than kLength bytes starts an attempt: the answer is the newest
  // position that matches exactly kLength bytes (the next byte differs, or the end of the scan
  // comes after kLength) and starts one, so the walk ends there. None: the next shorter length
  // decides, or for pairs there is no match.
  const uint8_t* ahead = in.data() + p;
  const uint8_t* const ring_bytes = mirror.data() + kMirrorFront;
  const uint16_t scan_start = (r + 1) & kRingMask;
  const uint64_t ahead_word = Load64(ahead);
  const uint32_t now = clock;
  const uint32_t* const previous = kLength == 2 ? pair_previous.data() : triple_previous.data();
  uint32_t stamp = kLength == 2 ? pair_head[PairKey(ahead[0], ahead[1])]
                                : triple_head[TripleKey(ahead[0], ahead[1], ahead[2])];
  positions_set = false;
  int result = kLength == 2 ? 0 : kShorterDecide;
  while (now - stamp <= kListedAge) {
    const uint32_t age = now - stamp;
    const uint16_t candidate = static_cast<uint16_t>(stamp & kRingMask);
    stamp = previous[candidate];
    const uint64_t difference = Load64(ring_bytes + candidate) ^ ahead_word;
    const uint32_t length = std::min(difference != 0 ? EqualLeadingBytes(difference) : 8u, age);
    if (length != kLength || candidate == 0) continue;
    if (StartsAttempt(ahead, scan_start, candidate)) {
      match.best_length = static_cast<uint8_t>(kLength);
      match.match_position = candidate;
      result = 1;
      break;
    }
  }
  if (positions_set) {
    for (uint32_t j = 0; j < kMaxMatch - 1; ++j)
      lead_positions[ahead[j]] = 0;
  }
  return result;
}

int FastMatchFinder::LongestFirst(std::span<const uint8_t> in, uint16_t p, uint16_t r,
                                  Match& match) {
  match.best_length = 0;
  const uint8_t* ahead = in.data() + p;
  const uint32_t* const previous = quad_previous.data();
  uint32_t stamp = quad_head[QuadKey(ahead[0], ahead[1], ahead[2], ahead[3])];
  const uint8_t* const ring_bytes = mirror.data() + kMirrorFront;
  const uint16_t scan_start = (r + 1) & kRingMask;
  const uint64_t ahead_word = Load64(ahead);
  const uint32_t now = clock;
  positions_set = false;

  // The listed positions, newest first, each with the bytes it matches (at most 17, and no
  // further than the end of the scan); kept: all of them, and apart the positions of the longest
  // length so far. A position's age is the clock's lead over its stamp: 4095 less its offset.
  uint32_t longest = 0;
  uint32_t count = 0;
  uint32_t visits = 0;
  bool from_zero = false;
  while (now - stamp <= kListedAge) {
    const uint32_t age = now - stamp;
    const uint16_t candidate = static_cast<uint16_t>(stamp & kRingMask);
    stamp = previous[candidate];
    const uint32_t limit = std::min(kMaxMatch, age);
    const uint64_t difference = Load64(ring_bytes + candidate) ^ ahead_word;
    uint32_t length = difference != 0
                          ? std::min(EqualLeadingBytes(difference), limit)
                          : std::min(MatchLength(ring_bytes + candidate, ahead, 8, limit), limit);
    // A list also holds other runs of the same key, and positions whose attempt the end of the
    // scan cuts short.
    length = length >= kKeyBytes ? length : 0;
    if (candidate == 0) {
      // An attempt from ring position 0 never records; one that matches 17 bytes or more does
      // not stop the scan either and may run on: the ordered scan deals with it.
      from_zero = from_zero || length == kMaxMatch;
      continue;
    }
    visited[visits] = candidate;
    lengths[visits] = static_cast<uint8_t>(length);
    ++visits;
    // Kept branch-free: whether a position is as long as the longest is a coin toss on text.
    count = length > longest ? 0 : count;
    candidates[count] = candidate;
    count += length >= longest ? 1 : 0;
    longest = std::max(longest, length);
  }
  int result = -1;
  if (!from_zero) {
    if (longest == kMaxMatch) {
      // The first attempt of 17 bytes in scan order ends the scan: the oldest that starts one.
      while (count != 0) {
        const uint16_t longest_candidate = candidates[--count];
        if (StartsAttempt(ahead, scan_start, longest_candidate)) {
          result = 1;
          match.best_length = static_cast<uint8_t>(longest);
          match.match_position = longest_candidate;
          break;
        }
      }
    } else if (longest >= kKeyBytes) {
      // Of the longest, the latest that starts an attempt.
      for (uint32_t k = 0; k != count; ++k) {
        if (StartsAttempt(ahead, scan_start, candidates[k])) {
          result = 1;
          match.best_length = static_cast<uint8_t>(longest);
          match.match_position = candidates[k];
          break;
        }
      }
    }
    // None of them does: of the others, newest first, the longest that does.
    uint32_t found = 0;
    for (uint32_t k = 0; result < 0 && k != visits; ++k) {
      const uint32_t length = lengths[k];
      if (length <= found || length == longest) continue;
      if (StartsAttempt(ahead, scan_start, visited[k])) {
        found = length;
        match.best_length = static_cast<uint8_t>(length);
        match.match_position = visited[k];
      }
    }
    if (found != 0) result = 1;
    // No listed position starts an attempt: the shorter lengths decide.
    if (result < 0) result = kShorterDecide;
  }
  if (positions_set) {
    for (uint32_t j = 0; j < kMaxMatch - 1; ++j)
      lead_positions[ahead[j]] = 0;
  }
  return result;
}

template <bool kWordAhead>
bool FastMatchFinder::Scan(std::span<const uint8_t> in, uint16_t p, uint16_t r, Match& match) {
  match.best_length = 0;
  const uint32_t left = static_cast<uint32_t>(in.size() - p);
  // With one byte left every attempt stops the scan at one byte.
  if (left < 2) return false;
  const uint8_t* ahead = in.data() + p;
  const uint8_t lead = ahead[0];
  const bool lead_repeats = ahead[1] == lead;
  // The pair positions (of the pair itself, not only of its key), newest first, for a walk in
  // scan order from the oldest.
  uint32_t listed = 0;
  const uint32_t now = clock;
  const uint8_t* const ring_bytes = mirror.data() + kMirrorFront;
  for (uint32_t stamp = pair_head[PairKey(lead, ahead[1])]; now - stamp <= kListedAge;) {
    const uint16_t position = static_cast<uint16_t>(stamp & kRingMask);
    // Other pairs of the same key are passed over.
    if (ring_bytes[position] == lead && ring_bytes[position + 1] == ahead[1])
      visited[listed++] = position;
    stamp = pair_previous[position];
  }

  const uint16_t scan_start = (r + 1) & kRingMask;
  // An attempt that can record compares at most 17 bytes, and no more than are left.
  const uint32_t cap = std::min(kMaxMatch, left);
  // The bytes expected from the position before a pair position on: the lead byte, then in[p]
  // to in[p + 6].
  uint64_t expected = 0;
  if constexpr (kWordAhead) {
    uint8_t bytes[8] = {lead};
    std::memcpy(bytes + 1, ahead, 7);
    expected = Load64(bytes);
  }
  const uint64_t lead_bytes = 0x0101010101010101u * lead;
  uint32_t best = 0;
  uint16_t best_position = 0;
  // Offset of the position where the next attempt starts, once the last long attempt has ended.
  uint32_t resume = 0;
  while (listed != 0) {
    const uint16_t candidate = visited[--listed];
    const uint32_t offset = (candidate - scan_start) & kRingMask;
    if (offset > kLastPairOffset) break;
    if (offset < resume) continue;  // swallowed by the attempt before
    uint64_t difference = 0;
    bool lead_before = false;
    if constexpr (kWordAhead) {
      difference = Load64(ring_bytes + candidate - 1) ^ expected;
      lead_before = (difference & kFirstByte) == 0;
      difference &= ~kFirstByte;
    } else {
      lead_before = ring_bytes[candidate - 1] == lead;
    }
    if (lead_before && !lead_repeats && offset > resume) {
      // The run of lead bytes that ends here, as far back as the resume point: the scan crosses
      // it two positions at a time from its first position.
      // The eight bytes before the position are looked at in one word (the mirror holds the ring's
      // last bytes before its start), and only a longer run byte by byte.
      const uint64_t before = Load64(ring_bytes + candidate - 8) ^ lead_bytes;
      uint32_t run = before == 0 ? 8 : EqualTrailingBytes(before);
      const uint32_t bound = offset - resume;
      if (run == 8) {
        while (run < bound && ring_bytes[(candidate - run - 1) & kRingMask] == lead)
          ++run;
      }
      run = std::min(run, bound);
      if (run % 2 != 0) {
        resume = offset + 1;
        continue;
      }
    }
    const uint32_t room = kScanPositions - offset;
    if (candidate == 0) {
      // Never recorded; counts on past 17 and wraps after 256 equal bytes.
      const uint32_t limit = std::min({room, kLengthWrap, left});
      const uint32_t length = MatchLength(ring_bytes, ahead, 2, limit);
      if (length < limit) {
        resume = offset + length + 1;
      } else if (limit == room || limit < kLengthWrap) {
        break;
      } else {
        resume = offset + kLengthWrap;
      }
      continue;
    }
    const uint32_t limit = std::min(cap, room);
    uint32_t length;
    if constexpr (kWordAhead) {
      // The word covers the position before and the first seven bytes of the attempt.
      length = difference != 0 ? std::min(EqualLeadingBytes(difference) - 1, limit)
               : limit <= 7    ? limit
                               : MatchLength(ring_bytes + candidate, ahead, 7, limit);
    } else {
      length = MatchLength(ring_bytes + candidate, ahead, 2, limit);
    }
    const bool take = length >= best;
    best = take ? length : best;
    best_position = take ? candidate : best_position;
    // 17 bytes, every byte left, or the end of the scan: the search ends here.
    if (length == limit) break;
    resume = offset + length + 1;
  }
  match.best_length = static_cast<uint8_t>(best);
  if (best >= kMinMatch) match.match_position = best_position;
  return best >= kMinMatch;
}

}  // namespace mes::first_generation
