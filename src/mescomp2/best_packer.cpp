#include "mescomp2/best_packer.h"

#include <algorithm>

namespace mes::mescomp2 {

CodeResult PackBest(BestPackerState& state, std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() > BestPackerState::kCapacity) {
    // No table fits: literal tokens alone still make a stream that unpacks to the input.
    BitWriter<uint32_t>& writer = state.writer;
    writer.Reset(out);
    for (const uint8_t byte : in)
      writer.PutLiteral(byte);
    writer.PutEnd();
    state.stream_bits = static_cast<uint32_t>(kLiteralBits * in.size() + kEndBits);
    return CodeResult{writer.output_count, writer.overflow};
  }
  state.finder.FindAll(in, state.Matches());
  return WriteShortestPath(state, in, out);
}

CodeResult WriteShortestPath(BestPackerState& state, std::span<const uint8_t> in,
                             std::span<uint8_t> out) {
  BitWriter<uint32_t>& writer = state.writer;
  writer.Reset(out);
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(in.size(), state.kCapacity));
  state.stream_bits = kEndBits;
  if (size != 0) {
    uint32_t* bits = state.bits.data();
    const uint8_t* lengths = state.lengths.data();
    uint8_t* choice = state.choice.data();
    bits[size] = 0;
    // The smallest k >= i + 2 with bits[k] < bits[k + 1] (size: none). Where there is none up to
    // i + l - 1, bits does not grow from i + 2 to i + l, so the longest match is the best one.
    uint32_t rise = size;
    for (uint32_t i = size - 1; i >= 1; --i) {
      uint32_t fewest = bits[i + 1] + kLiteralBits;
      uint8_t token = 0;
      const uint32_t longest = lengths[i];
      if (longest >= kMinMatch && rise >= i + longest) {
        if (bits[i + longest] + kMatchBits < fewest) {
          fewest = bits[i + longest] + kMatchBits;
          token = static_cast<uint8_t>(longest);
        }
      } else {
        for (uint32_t l = longest; l >= kMinMatch; --l) {
          if (bits[i + l] + kMatchBits < fewest) {
            fewest = bits[i + l] + kMatchBits;
            token = static_cast<uint8_t>(l);
          }
        }
      }
      bits[i] = fewest;
      choice[i] = token;
      if (i + 2 <= size && bits[i + 1] < bits[i + 2]) rise = i + 1;
    }
    state.stream_bits += kLiteralBits + bits[1];

    writer.PutLiteral(in[0]);
    for (uint32_t i = 1; i < size;) {
      const uint8_t token = state.choice[i];
      if (token == 0) {
        writer.PutLiteral(in[i]);
        ++i;
      } else {
        writer.PutMatch(state.positions[i], static_cast<uint8_t>(token - kLengthBias));
        i += token;
      }
    }
  }
  writer.PutEnd();
  return CodeResult{writer.output_count, writer.overflow};
}

}  // namespace mes::mescomp2
