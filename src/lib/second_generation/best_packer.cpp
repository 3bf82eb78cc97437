#include "lib/second_generation/best_packer.h"

#include <algorithm>

#include "lib/stream/token_writer.h"

namespace mes::second_generation {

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

namespace {

// The tokens along the choices into `out`, which holds the whole stream and 4 bytes more, chosen
// with masks rather than branches.
uint32_t WriteTokens(const BestPackerState& state, std::span<const uint8_t> in, uint32_t size,
                     uint8_t* out) {
  TokenWriter writer(out);
  writer.PutLiteral(in[0]);
  for (uint32_t i = 1; i < size;) {
    const uint32_t token = state.choice[i];
    const uint32_t match = uint32_t{state.positions[i]} * 16 + token - kLengthBias;
    const uint32_t literal = 0u - static_cast<uint32_t>(token == 0);
    writer.Put(((0x100u | in[i]) & literal) | (match & ~literal),
               (kLiteralBits & literal) | (kMatchBits & ~literal));
    i += (1 & literal) | (token & ~literal);
  }
  return writer.Finish();
}

}  // namespace

CodeResult WriteShortestPath(BestPackerState& state, std::span<const uint8_t> in,
                             std::span<uint8_t> out) {
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(in.size(), state.kCapacity));
  state.stream_bits = kEndBits;
  if (size == 0) {
    BitWriter<uint32_t>& writer = state.writer;
    writer.Reset(out);
    writer.PutEnd();
    return CodeResult{writer.output_count, writer.overflow};
  }
  uint32_t* bits = state.bits.data();
  const uint8_t* lengths = state.lengths.data();
  uint8_t* choice = state.choice.data();
  bits[size] = 0;
  // The smallest k >= i + 2 with bits[k] < bits[k + 1] (size: none). Where there is none up to
  // i + l - 1, bits does not grow from i + 2 to i + l, so the longest match is the best one (and
  // the one that the ties give).
  uint32_t rise = size;
  // bits[i + 1] and bits[i + 2], kept in registers (bits[size + 1] taken as 0: no rise at size).
  uint32_t next = 0;
  uint32_t after_next = 0;
  for (uint32_t i = size - 1; i >= 1; --i) {
    const uint32_t longest = lengths[i];
    const uint32_t literal = next + kLiteralBits;
    uint32_t fewest = literal;
    uint32_t token = 0;
    if (rise >= i + longest) {
      // Without a match (longest 0) the sum is not used. Selected with a mask: which token wins
      // is as good as random, and a branch on it would be mispredicted often.
      const uint32_t none = static_cast<uint32_t>(longest >= kMinMatch) - 1;  // all ones: none
      const uint32_t match = (bits[i + longest] + kMatchBits) | none;
      const uint32_t take = 0u - static_cast<uint32_t>(match < literal);
      fewest = (match & take) | (literal & ~take);
      token = longest & take;
    } else {
      for (uint32_t l = longest; l >= kMinMatch; --l) {
        if (bits[i + l] + kMatchBits < fewest) {
          fewest = bits[i + l] + kMatchBits;
          token = l;
        }
      }
    }
    bits[i] = fewest;
    choice[i] = static_cast<uint8_t>(token);
    rise = next < after_next ? i + 1 : rise;
    after_next = next;
    next = fewest;
  }
  state.stream_bits += kLiteralBits + bits[1];
  const uint32_t bytes = state.stream_bits / 8;
  if (bytes + 4 <= out.size()) return CodeResult{WriteTokens(state, in, size, out.data()), false};

  // Too large for `out`: what fits, and the overflow flag.
  BitWriter<uint32_t>& writer = state.writer;
  writer.Reset(out);
  writer.PutLiteral(in[0]);
  for (uint32_t i = 1; i < size;) {
    const uint8_t token = choice[i];
    if (token == 0) {
      writer.PutLiteral(in[i]);
      ++i;
    } else {
      writer.PutMatch(state.positions[i], static_cast<uint8_t>(token - kLengthBias));
      i += token;
    }
  }
  writer.PutEnd();
  return CodeResult{writer.output_count, writer.overflow};
}

}  // namespace mes::second_generation
