/*
 * Decodes a stream by sending each literal and each match byte through one step that checks the
 * capacity, stores the byte in the output and advances the ring.
 */
#include "lib/unpack/reference_unpacker.h"

namespace mes::unpack {

CodeResult ReferenceUnpackBuffer(UnpackerState& state, std::span<const uint8_t> in,
                                 std::span<uint8_t> out) {
  BitReader reader;
  reader.Reset(in);
  state.write_position = kFirstWritePosition;
  uint32_t count = 0;
  const uint32_t capacity = static_cast<uint32_t>(out.size());
  auto produce = [&](uint8_t byte) {
    if (count == capacity) return false;
    out[count] = byte;
    ++count;
    state.ring[state.write_position] = byte;
    state.write_position = (state.write_position + 1) & kRingMask;
    return true;
  };
  while (reader.HasInput()) {
    Token token;
    ReadToken(reader, token);
    if (token.length == kEndToken) break;
    if (token.length == 0) {
      if (!produce(static_cast<uint8_t>(token.value))) return CodeResult{count, true};
      continue;
    }
    for (uint32_t k = 0; k < token.length; ++k) {
      // Read after the previous byte was stored, so a match can repeat its own output: a source
      // one place behind the write position yields one byte repeated.
      if (!produce(state.ring[token.value + k])) return CodeResult{count, true};
    }
  }
  return CodeResult{count, false};
}

}  // namespace mes::unpack
