// The smallest-stream packer of mescomp2 (--best).
//
// Every token costs the same whatever it holds: a literal token 9 bits, a match token 17 bits for
// 2 to 17 bytes from any usable source. Since every shorter length of a usable match is usable
// too, the longest usable match at each index (BestMatchFinder) describes every match token the
// stream could hold, and the smallest stream is a shortest path over the indices: from index i a
// literal token leads to i + 1 for 9 bits, a match token to any i + l, 2 <= l <= lengths[i], for
// 17. The fewest bits from every index to the end are worked out once, from the end backwards, and
// the tokens are then written front to back along the choices. Byte 0 is always a literal token;
// every match copies only bytes of the same file, so the stream unpacks alike as the first file of
// a run or after any others; an empty script packs to the end token alone (00 00).
//
// Ties go to the literal token, then to the longest match, so the same input always gives the
// same bytes. All state is fixed arrays sized for the largest script, owned by the program.
//
// Fast in practice: the fewest bits from i to the end almost never grow from one index to the
// next (a match from i can be shortened by one from i + 1 with the next source byte), so where
// they do not grow over a match's reach its longest length is the best of them, and only the
// longest is looked at; the few other places (next to a source at ring position 0) try every
// length. The choices and the token fields are selected with masks rather than branched on, and
// the tokens are gathered 64 bits at a time (a stream that does not fit its output goes through
// BitWriter, which flags it).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lib/second_generation/best_match_finder.h"
#include "lib/stream/bit_writer.h"
#include "lib/stream/format.h"

namespace mes::second_generation {

struct BestPackerState {
  static constexpr uint32_t kCapacity = BestMatchFinder::kCapacity;

  BestMatchFinder finder;
  std::array<uint8_t, kCapacity> lengths;
  std::array<uint16_t, kCapacity> positions;
  // Fewest bits of the tokens for in[i..], the end token not counted.
  std::array<uint32_t, kCapacity + 1> bits;
  // The token that starts at i on the shortest path: 0 literal, else the match length.
  std::array<uint8_t, kCapacity> choice;
  BitWriter<uint32_t> writer;
  // Bits of the last stream written, end token included (the file is a whole number of bytes,
  // stream_bits / 8, the rest being zeros of the end token).
  uint32_t stream_bits = 0;

  UsableMatches Matches() { return UsableMatches{lengths, positions}; }
};

// Packs `in` into the smallest self-contained stream. A script larger than kCapacity (which the
// frame never passes) is written in literal tokens alone.
CodeResult PackBest(BestPackerState& state, std::span<const uint8_t> in, std::span<uint8_t> out);

// The shortest path over the table in state.lengths and state.positions, as filled for `in`, and
// its stream. PackBest is FindAll followed by this.
CodeResult WriteShortestPath(BestPackerState& state, std::span<const uint8_t> in,
                             std::span<uint8_t> out);

}  // namespace mes::second_generation
