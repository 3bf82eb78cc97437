/*
 * Walks the tokens counting output bytes, without producing any, and fails at the first match that
 * reaches too far back.
 */
#include "lib/unpack/self_contained.h"

#include "lib/stream/bit_reader.h"
#include "lib/stream/format.h"
#include "lib/unpack/token_reader.h"

namespace mes::unpack {

bool IsSelfContained(std::span<const uint8_t> stream) {
  BitReader reader;
  reader.Reset(stream);
  uint32_t count = 0;
  while (count < kRingSize - 1 && reader.HasInput()) {
    Token token;
    ReadToken(reader, token);
    if (token.length == kEndToken) break;
    if (token.length == 0) {
      ++count;
      continue;
    }
    // At count 3, position 10 gives (3 - 10) mod 4096 + 1 = 4090, more than the 3 bytes produced.
    const uint32_t distance = ((count - token.value) & kRingMask) + 1;
    if (distance > count) return false;
    count += token.length;
  }
  return true;
}

}  // namespace mes::unpack
