// The default packer of mescomp2 with the file's parse split across threads (split_parse.h): the
// same stream as PackBuffer with FastMatchFinder, byte for byte, in a fraction of the time on a
// machine with several cores.
//
// Every part parses with a FastMatchFinder whose chains cover only that part, its margin and the
// 4096 bytes before it. The HistoryRing is left as PackBuffer leaves it: the file's last 4096
// bytes at the ring positions where they were stored.
#pragma once

#include <cstdint>
#include <span>

#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "stream/format.h"
#include "stream/split_parse.h"
#include "stream/token_writer.h"

namespace mes::mescomp2 {

// One part's parser: the fast finder over the part's window.
struct PartFinder {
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

inline constexpr uint32_t kMaxSplitParts = 12;
using SplitPackerState = SplitState<PartFinder, kMaxSplitParts, FastMatchFinder::kCapacity>;

// Packs `in` into `out` as PackBuffer does, in at most `max_parts` parts run by `pool` (anything
// with Run(parts, task), as WorkerPool). Part 0's finder also serves files too small to split.
template <PartRunner Pool>
CodeResult PackSplit(PackerState& state, SplitPackerState& split, Pool& pool, uint32_t max_parts,
                     std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() > FastMatchFinder::kCapacity || in.size() <= kRingSize) {
    return PackBuffer(state, split.parts[0].parser.finder, in, out);
  }
  CodeResult result;
  if (MaxPackedSize(in.size()) + 4 <= out.size()) {
    result.count = SplitPack(split, pool, max_parts, in, out.data());
  } else {
    // The stream might not fit: BitWriter flags it.
    BitWriter<uint32_t>& writer = state.writer;
    writer.Reset(out);
    writer.PutLiteral(in[0]);
    SplitParse(split, pool, max_parts, in, 1, [&](uint32_t p, TokenCode code) {
      if (code == 0) {
        writer.PutLiteral(in[p]);
      } else {
        writer.PutMatch(TokenPosition(code), static_cast<uint8_t>(code >> kPositionBits));
      }
    });
    writer.PutEnd();
    result = CodeResult{writer.output_count, writer.overflow};
  }
  // Byte k of the file was stored at ring position (k + 1) mod 4096; the last 4096 stay.
  const uint32_t size = static_cast<uint32_t>(in.size());
  for (uint32_t k = size - kRingSize; k < size; ++k)
    state.ring[static_cast<uint16_t>((k + 1) & kRingMask)] = in[k];
  return result;
}

}  // namespace mes::mescomp2
