/*
 * Takes a flag bit first: 1 leads to a literal's 8 bits, 0 to a match's ring position and then its
 * length code.
 */
#include "lib/unpack/token_reader.h"

#include "lib/stream/format.h"

namespace mes::unpack {

void ReadToken(BitReader& reader, Token& token) {
  if (!reader.HasInput()) {
    token = Token{kEndToken, kEndToken};
    return;
  }
  if (reader.GetBit() == 1) {
    token.length = 0;
    token.value = reader.GetBits(8);
    return;
  }
  token.value = reader.GetBits(kPositionBits);
  if (token.value == kEndPosition) {
    token = Token{kEndToken, kEndToken};
    return;
  }
  // A length code of 3 gives a match of 5 bytes.
  token.length = static_cast<uint16_t>(reader.GetBits(kLengthCodeBits) + kLengthBias);
}

}  // namespace mes::unpack
