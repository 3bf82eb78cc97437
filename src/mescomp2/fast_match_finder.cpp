#include "mescomp2/fast_match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mescomp2/reference_match_finder.h"
#include "stream/match.h"

namespace mes::mescomp2 {
namespace {

constexpr uint32_t kWindow = kRingSize;  // from p = 4096 on, offset t holds in[p - 4096 + t]
constexpr uint32_t kLastStart = 4094;    // attempts start at offsets 0 to 4094
constexpr uint32_t kTop = FastMatchFinder::kLevels;
static_assert(kTop >= 2 && kTop <= 4, "keys of 2 to 4 bytes");

// The buckets of the first 1 to kTop bytes at `at`, of which `n` (at most kTop) exist: the byte
// itself for one byte, a multiplicative hash of the bytes for longer keys.
struct Keys {
  uint32_t of[kTop];
};

// `value` holds the bytes in its low bytes, the first byte lowest.
inline Keys KeysFrom(uint64_t value) {
  Keys keys;
  keys.of[0] = static_cast<uint32_t>(value & 0xFF);
  for (uint32_t length = 2; length <= kTop; ++length) {
    const uint64_t key = value & (~uint64_t{0} >> (64 - 8 * length));
    keys.of[length - 1] =
        static_cast<uint32_t>((key * 0x9E3779B97F4A7C15u) >> (64 - FastMatchFinder::kHashBits));
  }
  return keys;
}

inline Keys KeysOf(const uint8_t* at, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i)
    value |= uint32_t{at[i]} << (8 * i);
  return KeysFrom(value);
}

inline Keys KeysOf(const uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little && kTop == 4) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return KeysFrom(value);
  } else {
    return KeysOf(at, kTop);
  }
}

// Most bytes an attempt at offset t can match before the scan's bound on offset + length stops it.
inline uint32_t AttemptBound(uint32_t t) {
  return (kLastStart - t) / 2 + 1;
}

// What the attempt whose start slot is ring position 0 does to the scan.
enum class ZeroSlot : uint8_t { kNotReached, kPassed, kEndsSearch, kWraps, kAbsent };

// The offsets the scan actually tries, decided lazily at the zero-slot offset t0.
struct Gate {
  enum Verdict : uint8_t { kTry, kSkip, kStop };

  const uint8_t* in;
  const uint8_t* cur;  // in + p
  uint32_t base;       // p - 4096: the input index at offset 0
  uint32_t left;       // S - p
  uint32_t t0;
  ZeroSlot state;

  Verdict At(uint32_t t) {
    if (t < t0) return kTry;
    if (state == ZeroSlot::kNotReached) state = Resolve();
    switch (state) {
      case ZeroSlot::kEndsSearch:
        return kStop;
      case ZeroSlot::kWraps:
        return t < t0 + kLengthWrap ? kSkip : kTry;
      default:
        return t == t0 ? kSkip : kTry;
    }
  }

  // The offsets that the scan does not try, as one range [from, from + span) (span 0: none): the
  // zero-slot offset itself, the 255 after it as well when its attempt wraps, or everything from
  // it on when its attempt ends the search (then `stops`).
  struct Skip {
    uint32_t from;
    uint32_t span;
    bool stops;
  };
  Skip Range() {
    if (state == ZeroSlot::kAbsent) return {kWindow, 0, false};
    if (state == ZeroSlot::kNotReached) state = Resolve();
    switch (state) {
      case ZeroSlot::kEndsSearch:
        return {t0, kWindow, true};
      case ZeroSlot::kWraps:
        return {t0, kLengthWrap, false};
      default:
        return {t0, 1, false};
    }
  }

  // Replays the t0 attempt as far as it decides anything: it wraps after 256 bytes if the bound
  // lets it get there, and otherwise ends the search when it reaches its bound or the input's end.
  ZeroSlot Resolve() const {
    const uint8_t* const old = in + base + t0;
    const uint32_t bound = AttemptBound(t0);
    const uint32_t reach = std::min(left, bound >= kLengthWrap ? kLengthWrap : bound);
    uint32_t m = 0;
    while (m < reach && old[m] == cur[m])
      ++m;
    if (bound >= kLengthWrap && m == kLengthWrap) return ZeroSlot::kWraps;
    if (m >= bound || m == left) return ZeroSlot::kEndsSearch;
    return ZeroSlot::kPassed;
  }
};

}  // namespace

void FastMatchFinder::Reset(std::span<const uint8_t> in) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  window_base = 0;
  // The window search only runs when some coding position is at least 4096.
  if (size <= kWindow || in.size() > kCapacity) return;
  const uint8_t* const data = in.data();
  for (Chain& chain : chains)
    chain.head.fill(kNone);
  last_byte.fill(kNone);
  filled_to = 0;
  // Built from the end, so that every head ends on the first occurrence of its key: first the
  // last kTop - 1 indices, which lack bytes for the longer keys, then the rest with all keys.
  const auto put = [&](uint32_t j, const Keys& keys, uint32_t n) {
    uint64_t packed = 0;
    for (uint32_t length = 2; length <= n; ++length) {
      Chain& chain = chains[length - 2];
      uint32_t& head = chain.head[keys.of[length - 1]];
      chain.next[j] = head;
      head = j;
      packed |= uint64_t{keys.of[length - 1]} << (16 * (length - 2));
    }
    buckets[j] = packed;  // one store for all chains
  };
  for (uint32_t j = size; j-- > size - (kTop - 1);)
    put(j, KeysOf(data + j, size - j), size - j);
  for (uint32_t j = size - (kTop - 1); j-- > 0;)
    put(j, KeysOf(data + j), kTop);
}

bool FastMatchFinder::FindMatch(const HistoryRing& ring, std::span<const uint8_t> in, uint32_t p,
                                uint16_t r, Match& match) {
  // The chains cover kCapacity bytes; a larger input (which the frame never passes) gets the scan.
  if (in.size() > kCapacity) return ReferenceMatchFinder{}.FindMatch(ring, in, p, r, match);
  uint32_t best = CheckRepeats(in, p, r, match.match_position);
  const uint32_t size = static_cast<uint32_t>(in.size());
  const uint32_t left = size - p;
  const uint32_t limit = std::min(kMaxMatch, left);
  if (p < kWindow || best >= limit) {
    match.best_length = static_cast<uint8_t>(best);
    return best >= kMinMatch;
  }

  const uint8_t* const data = in.data();
  const uint8_t* const cur = data + p;
  const uint32_t base = p - kWindow;
  // Every head points at the oldest occurrence of its key at or after window_base. An index that
  // leaves the window is the oldest of its key, so its head moves on to the next occurrence. From
  // the second window search on, filled_to is window_base + 4095, so the indices that enter the
  // window are counted in the same loop.
  const uint32_t newest = p - 2;  // input index at offset 4094
  const auto leave = [&](uint32_t j) {
    for (uint32_t length = 2; length <= kTop; ++length) {
      Chain& chain = chains[length - 2];
      chain.head[(buckets[j] >> (16 * (length - 2))) & 0xFFFF] = chain.next[j];
    }
  };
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
  Gate gate{data,
            cur,
            base,
            left,
            r == 0 ? kWindow : 4095u - r,
            r == 0 ? ZeroSlot::kAbsent : ZeroSlot::kNotReached};
  const Gate::Skip skip = gate.Range();
  uint32_t position = match.match_position;
  const Keys keys = KeysOf(cur, std::min(left, kTop));
  // The oldest entry of every chain, loaded together so that their cache misses overlap.
  uint32_t heads[kTop + 1];
  for (uint32_t length = 2; length <= kTop; ++length) {
    heads[length] = chains[length - 2].head[keys.of[length - 1]];
  }

  // Matches of kTop bytes and more: the oldest of the longest, over the whole top chain. Only a
  // match longer than `floor` counts, so that a stray entry of the hashed chain never does. The
  // walk is in input indices: an entry past `end` has an attempt bound of `floor` or less, and so
  // has every later one; up to `full` the bound is at least `limit`.
  if (limit >= kTop) {
    const Chain& chain = chains[kTop - 2];
    uint32_t floor = std::max(best, kTop - 1);
    uint32_t end = newest - 2 * floor;
    const uint32_t full = newest + 2 - 2 * limit;
    const uint32_t skip_from = base + skip.from;
    uint32_t found = 0;  // the index of the best entry plus one
    const auto walk = [&](auto prefix) {
      for (uint32_t j = heads[kTop]; j <= end; j = chain.next[j]) {
        if (j - skip_from < skip.span) {
          if (skip.stops) break;
          continue;
        }
        const uint32_t cap = j <= full ? limit : AttemptBound(j - base);
        const uint32_t m = prefix(data + j, cap);
        if (m > floor) {
          floor = m;
          end = newest - 2 * floor;
          found = j + 1;
          if (m == limit) break;
        }
      }
    };
    // Up to 24 bytes are read from both sides at once; near the end of the input byte by byte.
    if (left >= 24) {
      walk([cur](const uint8_t* old, uint32_t cap) { return WidePrefix(old, cur, cap); });
    } else {
      walk([cur](const uint8_t* old, uint32_t cap) { return CommonPrefix(old, cur, cap); });
    }
    if (found != 0) {
      best = floor;
      position = found & kRingMask;
    }
  }

  // Nothing of `length` + 1 bytes or more beats the repeats: the oldest occurrence of `length`
  // bytes is the answer when there is one, and it is the first true one on its chain.
  for (uint32_t length = std::min(kTop - 1, limit); length > best && length >= 2; --length) {
    const Chain& chain = chains[length - 2];
    bool found = false;
    for (uint32_t j = heads[length]; j <= newest; j = chain.next[j]) {
      const uint32_t t = j - base;
      if (AttemptBound(t) < length) break;
      if (t - skip.from < skip.span) {
        if (skip.stops) break;
        continue;
      }
      if (CommonPrefix(data + j, cur, length) != length) continue;  // a collision of the hash
      best = length;
      position = (j + 1) & kRingMask;
      found = true;
      break;
    }
    if (found) break;
  }

  // A best length of 1 makes no token, but it is what the scan leaves behind: the newest
  // occurrence of the byte usually settles it, and only when the scan never reaches that one are
  // the older ones looked at.
  if (best == 0) {
    const uint32_t j = last_byte[cur[0]];
    if (j >= base && j <= newest && gate.At(j - base) == Gate::kTry) {
      best = 1;
      position = (j + 1) & kRingMask;
    } else if (j >= base && j <= newest) {
      for (uint32_t k = base; k < j; ++k) {
        if (data[k] != cur[0]) continue;
        const Gate::Verdict verdict = gate.At(k - base);
        if (verdict == Gate::kStop) break;
        if (verdict == Gate::kSkip) continue;
        best = 1;
        position = (k + 1) & kRingMask;
        break;
      }
    }
  }

  match.best_length = static_cast<uint8_t>(best);
  match.match_position = static_cast<uint16_t>(position);
  return best >= kMinMatch;
}

}  // namespace mes::mescomp2
