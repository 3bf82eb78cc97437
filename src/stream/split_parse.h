// SplitParse: the greedy parse of one file, worked out in parts on several threads, with exactly
// the tokens of the parse made from the front to the back.
//
// Both packers code greedily: the token at a coding position depends only on that position and
// the bytes (the input, and for the first generation the ring as the file found it), never on
// how the parse got there. So a parse may start anywhere: from a position where the true parse
// also has a token start on, it makes the true tokens. The file is cut into parts at multiples of
// 64 positions, and every part is parsed at once on its own thread from its first position to the
// first token start at or past its end (phase 1), marking its token starts in a bitmap. Then every
// part goes on past its end until it reaches a position that the next parts' phase 1 marked
// (phase 2): from there on, the later part's tokens are the true ones. Greedy parses of the same
// bytes meet again after a few tokens, usually within a few dozen bytes, so phase 2 is short.
//
// The merge walks the parts in order: the tokens of part 0, up to where it met a later part, then
// that part's tokens from the token that starts there on, and so on. A part that has not met a
// later one within kMargin bytes past its end (long repeats coded by 17-byte matches in another
// phase, say) stops; the merge then goes on parsing itself from there, until it meets a marked
// position or the end. The result is always the parse from the front, whatever the bytes; only
// the time depends on them, and at worst it is that of one parse from the front.
//
// Tokens are kept as TokenCodes (token_writer.h). Each part needs a parser of its own (its match finder's index covers the part and the 4096
// bytes before it), a list of its tokens and its words of the bitmap. All of it is fixed arrays
// in SplitState, owned by the program; nothing is allocated.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <span>

#include "stream/format.h"
#include "stream/token_writer.h"

namespace mes {

// Prepare(in, from, to) readies the parser to code the positions from `from` to `to` - 1 of
// `in`; Next(in, p) returns the token that the parse from the front makes at p, when it has a
// token start there.
template <typename Parser>
concept PartParser = requires(Parser parser, std::span<const uint8_t> in, uint32_t p) {
  parser.Prepare(in, p, p);
  { parser.Next(in, p) } -> std::same_as<TokenCode>;
};

// Anything that runs task(i) for i below `parts` and returns when all have returned.
template <typename Pool>
concept PartRunner = requires(Pool pool, uint32_t parts, void (*task)(uint32_t)) {
  pool.Run(parts, task);
};

template <PartParser Parser, uint32_t kMaxParts, uint32_t kCapacity>
struct SplitState {
  // Parts are at least this long (and the file is not split when they would be shorter): each
  // one indexes 4096 bytes before it, which should cost less than the part itself.
  static constexpr uint32_t kMinPart = 2048;
  // How far past its end a part looks for a later part's token start.
  static constexpr uint32_t kMargin = 1024;

  struct Part {
    Parser parser;
    uint32_t start = 0;  // phase 1 codes from start to end - 1
    uint32_t end = 0;
    uint32_t stop = 0;    // the position after its last token
    bool met = false;     // stop is a token start that a later part marked
    uint32_t count = 0;   // tokens
    std::array<TokenCode, kCapacity> tokens;
  };
  std::array<Part, kMaxParts> parts;
  // Bit p: a part's phase 1 has a token start at p. Part i owns the words of its positions.
  std::array<uint64_t, kCapacity / 64 + 1> starts;

  bool Marked(uint32_t p) const { return (starts[p / 64] >> (p % 64)) & 1; }
};

// Calls emit(p, code) for the tokens of the greedy parse of `in` from coding position `first`
// to its end, in order, with the parse split into at most `max_parts` parts run by `pool`.
// Positions before `busy_from` cost little to code (the parts are cut so that each has about as
// much of the rest). `in` holds at most kCapacity bytes.
template <typename Parser, uint32_t kMaxParts, uint32_t kCapacity, PartRunner Pool, typename Emit>
void SplitParse(SplitState<Parser, kMaxParts, kCapacity>& state, Pool& pool, uint32_t max_parts,
                std::span<const uint8_t> in, uint32_t first, uint32_t busy_from, Emit&& emit) {
  using State = SplitState<Parser, kMaxParts, kCapacity>;
  const uint32_t size = static_cast<uint32_t>(in.size());
  if (first >= size) return;
  const uint32_t busy = std::clamp(busy_from, first, size);
  const uint32_t parts =
      std::clamp<uint32_t>((size - busy) / State::kMinPart, 1, std::min(max_parts, kMaxParts));
  if (parts == 1) {
    Parser& parser = state.parts[0].parser;
    parser.Prepare(in, first, size);
    for (uint32_t p = first; p < size;) {
      const TokenCode code = parser.Next(in, p);
      emit(p, code);
      p += TokenLength(code);
    }
    return;
  }

  // Part i codes from its start to its end, cut at multiples of 64 in the busy stretch.
  for (uint32_t i = 0; i < parts; ++i) {
    typename State::Part& part = state.parts[i];
    part.start = i == 0 ? first : state.parts[i - 1].end;
    part.end =
        i + 1 == parts ? size : (busy + static_cast<uint64_t>(size - busy) * (i + 1) / parts) & ~63u;
    part.count = 0;
    part.met = false;
  }

  const auto set_start = [&state](uint32_t p) { state.starts[p / 64] |= uint64_t{1} << (p % 64); };
  auto phase1 = [&](uint32_t i) {
    typename State::Part& part = state.parts[i];
    std::fill(state.starts.begin() + part.start / 64, state.starts.begin() + (part.end + 63) / 64,
              0);
    part.parser.Prepare(in, part.start, std::min(size, part.end + State::kMargin));
    uint32_t p = part.start;
    while (p < part.end) {
      const TokenCode code = part.parser.Next(in, p);
      part.tokens[part.count++] = code;
      set_start(p);
      p += TokenLength(code);
    }
    part.stop = p;
  };
  pool.Run(parts, phase1);

  auto phase2 = [&](uint32_t i) {
    typename State::Part& part = state.parts[i];
    const uint32_t room = std::min(size, part.end + State::kMargin);
    uint32_t p = part.stop;
    while (p < size) {
      if (state.Marked(p)) {
        part.met = true;
        break;
      }
      if (p >= room) break;
      const TokenCode code = part.parser.Next(in, p);
      part.tokens[part.count++] = code;
      p += TokenLength(code);
    }
    part.stop = p;
  };
  pool.Run(parts - 1, phase2);  // the last part ends at the end of the input

  // The merge: part i's tokens from its token k on are the true ones.
  uint32_t i = 0;
  uint32_t k = 0;
  uint32_t p = first;
  for (;;) {
    typename State::Part& part = state.parts[i];
    for (; k < part.count; ++k) {
      emit(p, part.tokens[k]);
      p += TokenLength(part.tokens[k]);
    }
    if (p >= size) return;
    if (!part.met) {
      // The part gave up past its end: the parse goes on here until it meets a marked position.
      Parser& parser = state.parts[0].parser;
      parser.Prepare(in, p, size);
      while (!state.Marked(p)) {
        const TokenCode code = parser.Next(in, p);
        emit(p, code);
        p += TokenLength(code);
        if (p >= size) return;
      }
    }
    // p is a token start of the part that holds it: find that token.
    while (state.parts[i].end <= p)
      ++i;
    k = 0;
    for (uint32_t q = state.parts[i].start; q < p; ++k)
      q += TokenLength(state.parts[i].tokens[k]);
  }
}

}  // namespace mes
