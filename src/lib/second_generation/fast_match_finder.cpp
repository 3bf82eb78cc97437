#include "lib/second_generation/fast_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/stream/match.h"

namespace mes::second_generation {
namespace {

constexpr uint32_t kWindow = kRingSize;  // from p = 4096 on, offset t holds in[p - 4096 + t]
constexpr uint32_t kLastStart = 4094;    // attempts start at offsets 0 to 4094
constexpr uint32_t kTop = FastMatchFinder::kLevels;
static_assert(kTop >= 2 && kTop <= 4, "keys of 2 to 4 bytes");

using Chain = FastMatchFinder::Chain;

// The buckets of the first 1 to kTop bytes at `at`, of which `n` (at most kTop) exist: the byte
// itself for one byte, a multiplicative hash of the bytes for longer keys.
struct Keys {
  uint32_t of[kTop];
};

// `value` holds the bytes in its low bytes, the first byte lowest; `shift` is 64 minus the bucket
// bits.
inline Keys KeysFrom(uint64_t value, uint32_t shift) {
  Keys keys;
  keys.of[0] = static_cast<uint32_t>(value & 0xFF);
  for (uint32_t length = 2; length <= kTop; ++length) {
    const uint64_t key = value & (~uint64_t{0} >> (64 - 8 * length));
    keys.of[length - 1] = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15u) >> shift);
  }
  return keys;
}

inline Keys KeysOf(const uint8_t* at, uint32_t n, uint32_t shift) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i)
    value |= uint32_t{at[i]} << (8 * i);
  return KeysFrom(value, shift);
}

inline Keys KeysOf(const uint8_t* at, uint32_t shift) {
  if constexpr (std::endian::native == std::endian::little && kTop == 4) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return KeysFrom(value, shift);
  } else {
    return KeysOf(at, kTop, shift);
  }
}

// Most bytes an attempt at offset t can match before the scan's bound on offset + length stops it.
inline uint32_t AttemptBound(uint32_t t) {
  return (kLastStart - t) / 2 + 1;
}

// The offsets that the scan never tries because of the attempt at t0, the offset that starts at
// ring position 0: [from, from + span). That is t0 alone when its attempt fails early, t0 and
// the 255 offsets after it when its 8-bit length wraps after 256 bytes, or everything from t0 on
// when its attempt ends the search (`stops`). With last position 0 no offset starts at ring
// position 0.
struct SkippedOffsets {
  uint32_t from;
  uint32_t span;
  bool stops;

  bool Contains(uint32_t t) const { return t - from < span; }
};

// Replays the attempt at t0 as far as it decides anything: it wraps after 256 bytes if its bound
// lets it get there, and otherwise ends the search when it reaches its bound or the input's end.
SkippedOffsets ZeroPositionSkip(const uint8_t* oldest, const uint8_t* cur, uint32_t left,
                                uint16_t r) {
  if (r == 0) return {kWindow, 0, false};
  const uint32_t t0 = 4095u - r;
  const uint8_t* const old = oldest + t0;
  const uint32_t bound = AttemptBound(t0);
  const uint32_t reach = std::min(left, std::min(bound, kLengthWrap));
  uint32_t m = 0;
  while (m < reach && old[m] == cur[m])
    ++m;
  if (bound >= kLengthWrap && m == kLengthWrap) return {t0, kLengthWrap, false};
  if (m >= bound || m == left) return {t0, kWindow, true};
  return {t0, 1, false};
}

// One window search as the scan sees it from coding position p (at least 4096).
struct Window {
  const uint8_t* data;
  const uint8_t* cur;  // data + p
  uint32_t base;       // p - 4096: the input index at offset 0
  uint32_t newest;     // p - 2: the input index at offset 4094, the last attempt start
  uint32_t left;       // S - p
  uint32_t limit;      // the longest match that counts: min(17, left)
  SkippedOffsets skip;

  bool Holds(uint32_t j) const { return j - base <= newest - base; }
};

// The best answer of the window search so far: a length and the ring position of its start.
struct Candidate {
  uint32_t length;
  uint32_t position;
};

// Matches of kTop bytes and more: the oldest of the longest, over the whole top chain from its
// head. Only a match longer than `floor` counts, so that a stray entry of the hashed chain never
// does. The walk is in input indices: an entry past `end` has an attempt bound of `floor` or
// less, and so has every later one; up to `full` the bound is at least `limit`.
template <typename Prefix>
void WalkTopChain(const Chain& chain, uint32_t head, const Window& w, Prefix prefix,
                  Candidate& best) {
  uint32_t floor = std::max(best.length, kTop - 1);
  uint32_t end = w.newest - 2 * floor;
  const uint32_t full = w.newest + 2 - 2 * w.limit;
  const uint32_t skip_from = w.base + w.skip.from;
  uint32_t found = 0;  // the index of the best entry plus one
  for (uint32_t j = head; j <= end; j = chain.next[j]) {
    if (j - skip_from < w.skip.span) {
      if (w.skip.stops) break;
      continue;
    }
    const uint32_t cap = j <= full ? w.limit : AttemptBound(j - w.base);
    const uint32_t m = prefix(w.data + j, cap);
    if (m > floor) {
      floor = m;
      end = w.newest - 2 * floor;
      found = j + 1;
      if (m == w.limit) break;
    }
  }
  if (found != 0) best = {floor, found & kRingMask};
}

// Nothing of `length` + 1 bytes or more beats the repeats: the oldest occurrence of `length` bytes
// that the scan tries is the answer when there is one, and it is the first true entry of its
// chain. Returns whether there was one.
bool OldestOnChain(const Chain& chain, uint32_t head, uint32_t length, const Window& w,
                   Candidate& best) {
  for (uint32_t j = head; j <= w.newest; j = chain.next[j]) {
    const uint32_t t = j - w.base;
    if (AttemptBound(t) < length) return false;
    if (w.skip.Contains(t)) {
      if (w.skip.stops) return false;
      continue;
    }
    if (CommonPrefix(w.data + j, w.cur, length) != length) continue;  // a collision of the hash
    best = {length, (j + 1) & kRingMask};
    return true;
  }
  return false;
}

// A best length of 1 makes no token and its position is never read, but the length is what the
// scan leaves behind: 1 when the scan tries any offset that holds the next byte. The newest
// occurrence of the byte (`newest_of_byte`) usually settles it, and only when the scan never
// tries that one are the older ones looked at.
void AnyOneByte(uint32_t newest_of_byte, const Window& w, Candidate& best) {
  const uint32_t j = newest_of_byte;
  if (!w.Holds(j)) return;
  if (!w.skip.Contains(j - w.base)) {
    best = {1, (j + 1) & kRingMask};
    return;
  }
  for (uint32_t k = w.base; k < j; ++k) {
    if (w.data[k] != w.cur[0]) continue;
    if (w.skip.Contains(k - w.base)) {
      if (w.skip.stops) return;
      continue;
    }
    best = {1, (k + 1) & kRingMask};
    return;
  }
}

}  // namespace

void FastMatchFinder::Reset(std::span<const uint8_t> in, uint32_t from, uint32_t to) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  to = std::min(to, size);
  // The window search only runs at coding positions from 4096 on. Its window at p reaches back
  // to p - 4096 and its newest attempt starts at p - 2.
  from = std::max(from, kWindow);
  window_base = from - kWindow;
  if (from >= to || in.size() > kCapacity) return;
  const uint32_t lo = window_base;
  const uint32_t hi = to;
  const uint8_t* const data = in.data();
  // Between half a bucket and one per indexed byte, within the table's bounds: the answers never
  // depend on the buckets (a stray entry is rejected by its comparison), only the cost of clearing
  // the heads and of the strays does (over 30 KB scripts half as many buckets made the coder 1-3%
  // slower, twice as many 1-2%).
  const uint32_t bits =
      std::clamp<uint32_t>(std::bit_width(hi - lo) - 1, kMinHashBits, kMaxHashBits);
  hash_narrowing = static_cast<uint8_t>(kMaxHashBits - bits);
  const uint32_t shift = HashShift();
  for (Chain& chain : chains)
    std::fill_n(chain.head.begin(), size_t{1} << bits, kNone);
  last_byte.fill(kNone);
  filled_to = 0;
  // Built from the end, so that every head ends on the first occurrence of its key: first the
  // indices of the last kTop - 1 bytes of the input, which lack bytes for the longer keys, then
  // the rest with all keys.
  const auto put = [&](uint32_t j, const Keys& keys, uint32_t n) {
    for (uint32_t length = 2; length <= n; ++length) {
      Chain& chain = chains[length - 2];
      uint32_t& head = chain.head[keys.of[length - 1]];
      chain.next[j] = head;
      head = j;
    }
  };
  const uint32_t full_end = std::min(hi, size - (kTop - 1));
  for (uint32_t j = hi; j-- > full_end;)
    put(j, KeysOf(data + j, size - j, shift), size - j);
  for (uint32_t j = full_end; j-- > lo;)
    put(j, KeysOf(data + j, shift), kTop);
}

void FastMatchFinder::Slide(const uint8_t* data, uint32_t base) {
  // Every head points at the oldest occurrence of its key at or after window_base. An index that
  // leaves the window is the oldest of its key, so its head moves on to the next occurrence. From
  // the second window search on, filled_to is window_base + 4095, so the indices that enter the
  // window are counted in the same loop.
  const uint32_t shift = HashShift();
  const auto leave = [&](uint32_t j) {
    const Keys keys = KeysOf(data + j, shift);
    for (uint32_t length = 2; length <= kTop; ++length) {
      Chain& chain = chains[length - 2];
      chain.head[keys.of[length - 1]] = chain.next[j];
    }
  };
  const uint32_t newest = base + kLastStart;
  if (filled_to != 0) {
    for (uint32_t j = window_base, k = filled_to; j < base; ++j, ++k) {
      leave(j);
      last_byte[data[k]] = k;
    }
  } else {
    for (uint32_t j = window_base; j < base; ++j)
      leave(j);
    for (uint32_t j = base; j <= newest; ++j)
      last_byte[data[j]] = j;
  }
  window_base = base;
  filled_to = newest + 1;
}

bool FastMatchFinder::FindMatch(const HistoryRing& /*ring*/, std::span<const uint8_t> in,
                                uint32_t p, uint16_t r, Match& match) {
  // The chains cover kCapacity bytes; a larger input (which no caller passes: the frame and the C
  // interface refuse it) is coded in literal tokens.
  if (in.size() > kCapacity) return false;
  Candidate best{CheckRepeats(in, p, r, match.match_position), match.match_position};
  const uint32_t left = static_cast<uint32_t>(in.size()) - p;
  const uint32_t limit = std::min(kMaxMatch, left);
  if (p >= kWindow && best.length < limit) {
    const uint8_t* const data = in.data();
    const uint32_t base = p - kWindow;
    Slide(data, base);
    const Window w{data,
                   data + p,
                   base,
                   base + kLastStart,
                   left,
                   limit,
                   ZeroPositionSkip(data + base, data + p, left, r)};
    const Keys keys = KeysOf(w.cur, std::min(left, kTop), HashShift());
    // The oldest entry of every chain, loaded together so that their cache misses overlap.
    uint32_t heads[kTop + 1];
    for (uint32_t length = 2; length <= kTop; ++length) {
      heads[length] = chains[length - 2].head[keys.of[length - 1]];
    }
    if (limit >= kTop) {
      // Up to 24 bytes are read from both sides at once; near the end of the input byte by byte.
      const uint8_t* const cur = w.cur;
      if (left >= 24) {
        WalkTopChain(
            chains[kTop - 2], heads[kTop], w,
            [cur](const uint8_t* old, uint32_t cap) { return WidePrefix(old, cur, cap); }, best);
      } else {
        WalkTopChain(
            chains[kTop - 2], heads[kTop], w,
            [cur](const uint8_t* old, uint32_t cap) { return CommonPrefix(old, cur, cap); }, best);
      }
    }
    for (uint32_t length = std::min(kTop - 1, limit); length > best.length && length >= 2;
         --length) {
      if (OldestOnChain(chains[length - 2], heads[length], length, w, best)) break;
    }
    if (best.length == 0) AnyOneByte(last_byte[w.cur[0]], w, best);
    // The next search starts after this token; its heads are asked for now.
    const uint32_t next = p + (best.length >= kMinMatch ? best.length : 1);
    if (next + kTop <= in.size()) {
      const Keys keys_next = KeysOf(data + next, HashShift());
      for (uint32_t length = 2; length <= kTop; ++length)
        Prefetch(&chains[length - 2].head[keys_next.of[length - 1]]);
    }
  }
  match.best_length = static_cast<uint8_t>(best.length);
  match.match_position = static_cast<uint16_t>(best.position);
  return best.length >= kMinMatch;
}

}  // namespace mes::second_generation
