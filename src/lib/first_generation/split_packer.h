// The first-generation packer with the file's parse split across threads (split_parse.h): the
// same stream as PackBuffer with FastMatchFinder, byte for byte.
//
// The scan compares every ring position, also those that the current file has not filled yet, so
// the token at a coding position p depends on the ring as the file found it and on the input before
// p. Every piece therefore starts from a copy of that ring with the file's bytes before its first
// position stored as the packing loop would have stored them, and keeps its own pair index in
// step with its own ring; the index is set up at a piece's first use, so that a run that never
// splits a file (and a program start) does not pay for it. The HistoryRing is left as PackBuffer
// leaves it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/stream/format.h"
#include "lib/stream/split_parse.h"
#include "lib/stream/token_writer.h"

namespace mes::first_generation {

// One piece's parser: its own ring and the fast finder's index of it.
struct PieceFinder {
  // The whole scan runs at every position.
  static constexpr uint32_t kCheapUntil = 0;

  std::optional<FastMatchFinder> finder;
  HistoryRing ring;
  const HistoryRing* file_start = nullptr;  // the ring as the file found it
  uint16_t last_position = 0;
  Match match;

  void Prepare(std::span<const uint8_t> in, uint32_t from, uint32_t /*to*/) {
    ring = *file_start;
    for (uint32_t k = from > kRingSize ? from - kRingSize : 0; k < from; ++k)
      ring[static_cast<uint16_t>((k + 1) & kRingMask)] = in[k];
    last_position = static_cast<uint16_t>(from & kRingMask);
    if (!finder) finder.emplace();
    finder->ResetAfter(ring, last_position);
  }
  TokenCode Next(std::span<const uint8_t> in, uint32_t p) {
    const bool found = finder->FindMatch(ring, in, static_cast<uint16_t>(p), last_position, match);
    const uint32_t length = found ? match.best_length : 1;
    for (uint32_t k = 0; k < length; ++k) {
      last_position = (last_position + 1) & kRingMask;
      finder->Store(ring, last_position, in[p + k]);
    }
    return found ? MatchCode(match.match_position, length) : 0;
  }
};

inline constexpr uint32_t kMaxSplitPieces = 12;
using SplitPackerState = SplitState<PieceFinder, kMaxSplitPieces, kFirstGenerationLimit>;

// Packs `in` into `out` as PackBuffer does, in at most pool.workers() pieces run by `pool`
// (anything with Run(pieces, task), as WorkerPool). `finder` packs the files too small to split.
template <PieceRunner Pool>
CodeResult PackSplit(PackerState& state, FastMatchFinder& finder, SplitPackerState& split,
                     Pool& pool, std::span<const uint8_t> in, std::span<uint8_t> out) {
  split.links = 0;
  if (in.size() > kFirstGenerationLimit || in.size() <= kRingSize) {
    return PackBuffer(state, finder, in, out);
  }
  for (auto& piece : split.pieces)
    piece.parser.file_start = &state.ring;
  return SplitPackBuffer(split, pool, state.writer, state.ring, in, out);
}

}  // namespace mes::first_generation
