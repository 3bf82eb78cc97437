// The default packer of mescomp2 with the file's parse split across threads (split_parse.h): the
// same stream as PackBuffer with FastMatchFinder, byte for byte, in a fraction of the time on a
// machine with several cores.
//
// Every piece parses with a FastMatchFinder whose chains cover only that piece, its margin and the
// 4096 bytes before it. The HistoryRing is left as PackBuffer leaves it: the file's last 4096
// bytes at the ring positions where they were stored.
#pragma once

#include <cstdint>
#include <span>

#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/stream/format.h"
#include "lib/stream/split_parse.h"
#include "lib/stream/token_writer.h"

namespace mes::second_generation {

// One piece's parser: the fast finder over the piece's window.
struct PieceFinder {
  // Below 4096 only CheckRepeats runs.
  static constexpr uint32_t kCheapUntil = kRingSize;

  FastMatchFinder finder;
  HistoryRing unused_ring;  // the finder compares the input, never the ring
  Match match;

  void Prepare(std::span<const uint8_t> in, uint32_t from, uint32_t to) {
    finder.Reset(in, from, to);
  }
  TokenCode Next(std::span<const uint8_t> in, uint32_t p) {
    const uint16_t r = static_cast<uint16_t>(p & kRingMask);
    if (!finder.FindMatch(unused_ring, in, p, r, match)) return 0;
    return MatchCode(match.match_position, match.best_length);
  }
};

inline constexpr uint32_t kMaxSplitPieces = 12;
using SplitPackerState = SplitState<PieceFinder, kMaxSplitPieces, FastMatchFinder::kCapacity>;

// Packs `in` into `out` as PackBuffer does, in at most pool.workers() pieces run by `pool`
// (anything with Run(pieces, task), as WorkerPool). Piece 0's finder also serves files too small to
// split.
template <PieceRunner Pool>
CodeResult PackSplit(PackerState& state, SplitPackerState& split, Pool& pool,
                     std::span<const uint8_t> in, std::span<uint8_t> out) {
  split.links = 0;
  if (in.size() > FastMatchFinder::kCapacity || in.size() <= kRingSize) {
    return PackBuffer(state, split.pieces[0].parser.finder, in, out);
  }
  return SplitPackBuffer(split, pool, state.writer, state.ring, in, out);
}

}  // namespace mes::second_generation
