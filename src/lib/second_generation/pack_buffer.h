// Packing loop of the second-generation packer.
//
// Byte 0 is always a literal token. At every further coding position the MatchFinder is asked for
// the longest earlier occurrence, and its answer is taken whenever there is one (greedy, no
// look-ahead). Each coded byte is stored in the HistoryRing at the position where the unpacker
// stores the same decoded byte (for a finder that reads the ring, as each token is written; else
// the last 4096 at the end of the file, which leaves the same ring), and the stream ends with the
// end token. An empty file packs to the end token alone (00 00) and leaves the ring untouched.
//
// The streams are self-contained: CheckRepeats reads only the input and the window search runs only
// once the ring holds 4096 bytes of the current file, so a file packs to the same bytes whatever
// was packed before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "lib/second_generation/match_finder.h"
#include "lib/stream/bit_writer.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"

namespace mes::second_generation {

// Everything the packer keeps for the whole run; zero-initialised, owned by the program.
struct PackerState {
  HistoryRing ring;
  BitWriter<uint32_t> writer;
  Match match;
};

// Whether a finder reads the HistoryRing as the packing loop fills it. One that says it does not
// (kReadsRing = false, as FastMatchFinder, which compares the input with itself) gets the ring
// filled once at the end of the file, as the loop would have left it.
template <typename Finder>
constexpr bool ReadsRing() {
  if constexpr (requires { Finder::kReadsRing; }) {
    return Finder::kReadsRing;
  } else {
    return true;
  }
}

// Packs `in` into `out` with the given MatchFinder (ReferenceMatchFinder or FastMatchFinder).
template <MatchFinder Finder>
CodeResult PackBuffer(PackerState& state, Finder& finder, std::span<const uint8_t> in,
                      std::span<uint8_t> out) {
  constexpr bool kRing = ReadsRing<Finder>();
  BitWriter<uint32_t>& writer = state.writer;
  writer.Reset(out);
  const uint32_t size = static_cast<uint32_t>(in.size());
  if (size != 0) {
    finder.Reset(in);
    writer.PutLiteral(in[0]);
    uint16_t last_position = 1;
    if (kRing) state.ring[last_position] = in[0];
    uint32_t p = 1;
    while (p < size) {
      if (finder.FindMatch(state.ring, in, p, last_position, state.match)) {
        const uint32_t length = state.match.best_length;
        writer.PutMatch(state.match.match_position, static_cast<uint8_t>(length - kLengthBias));
        // The matched bytes go to the ring positions after the last position, in at most two
        // pieces when they run on past ring position 4095 to 0.
        if (kRing) {
          const uint32_t first = (last_position + 1u) & kRingMask;
          const uint32_t head = std::min(length, kRingSize - first);
          std::memcpy(state.ring.bytes.data() + first, in.data() + p, head);
          std::memcpy(state.ring.bytes.data(), in.data() + p + head, length - head);
        }
        last_position = static_cast<uint16_t>((last_position + length) & kRingMask);
        p += length;
      } else {
        writer.PutLiteral(in[p]);
        last_position = (last_position + 1) & kRingMask;
        if (kRing) state.ring[last_position] = in[p];
        ++p;
      }
    }
    if (!kRing) StoreProduced(state.ring, in);
  }
  writer.PutEnd();
  return CodeResult{writer.output_count, writer.overflow};
}

}  // namespace mes::second_generation
