// Packing loop of the first-generation packer.
//
// Byte 0 is a literal token; every further coding position asks the single-pass MatchFinder and
// takes its answer when there is one. The coding position and the output count are 16 bits wide,
// so the frame hands this coder at most 65535 bytes and at most 65535 bytes of output room; a
// stream that would grow past that is flagged as overflowed, never wrapped. An empty file packs to
// the end token alone (00 00) and leaves the ring untouched.
//
// The ring is not cleared between files and the scan compares ring positions the current file has
// not filled yet, so a stream may copy what earlier files of the run left there: such a MES file
// unpacks right only when the unpacker takes the same files in the same order.
#pragma once

#include <cstdint>
#include <span>

#include "lib/first_generation/match_finder.h"
#include "lib/stream/bit_writer.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"

namespace mes::first_generation {

// Everything the packer keeps for the whole run; zero-initialised, owned by the program.
struct PackerState {
  HistoryRing ring;
  BitWriter<uint16_t> writer;
  Match match;
};

// Packs `in` (at most kFirstGenerationLimit bytes) into `out` with the given MatchFinder.
template <MatchFinder Finder>
CodeResult PackBuffer(PackerState& state, Finder& finder, std::span<const uint8_t> in,
                      std::span<uint8_t> out) {
  BitWriter<uint16_t>& writer = state.writer;
  writer.Reset(out);
  if (in.size() > kFirstGenerationLimit) return CodeResult{0, true};
  const uint16_t size = static_cast<uint16_t>(in.size());
  if (size != 0) {
    finder.Reset(state.ring, in);
    writer.PutLiteral(in[0]);
    uint16_t last_position = 1;
    finder.Store(state.ring, last_position, in[0]);
    uint16_t p = 1;
    while (p < size) {
      if (finder.FindMatch(state.ring, in, p, last_position, state.match)) {
        const uint16_t length = state.match.best_length;
        writer.PutMatch(state.match.match_position, static_cast<uint8_t>(length - kLengthBias));
        for (uint16_t k = 0; k < length; ++k) {
          last_position = (last_position + 1) & kRingMask;
          finder.Store(state.ring, last_position, in[p + k]);
        }
        p = static_cast<uint16_t>(p + length);
      } else {
        writer.PutLiteral(in[p]);
        last_position = (last_position + 1) & kRingMask;
        finder.Store(state.ring, last_position, in[p]);
        ++p;
      }
    }
  }
  writer.PutEnd();
  return CodeResult{writer.output_count, writer.overflow};
}

}  // namespace mes::first_generation
