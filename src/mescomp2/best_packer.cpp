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
    bits[size] = 0;
    for (uint32_t i = size - 1; i >= 1; --i) {
      uint32_t fewest = bits[i + 1] + kLiteralBits;
      uint8_t token = 0;
      for (uint32_t l = state.lengths[i]; l >= kMinMatch; --l) {
        if (bits[i + l] + kMatchBits < fewest) {
          fewest = bits[i + l] + kMatchBits;
          token = static_cast<uint8_t>(l);
        }
      }
      bits[i] = fewest;
      state.choice[i] = token;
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
