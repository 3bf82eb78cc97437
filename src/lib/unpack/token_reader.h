// ReadToken: the stream read one token at a time, one bit at a time through the BitReader: the
// plain statement of the reading rules, which the reference unpacker and IsSelfContained follow
// and the fast UnpackBuffer must agree with.
#pragma once

#include <cstdint>

#include "lib/stream/bit_reader.h"

namespace mes::unpack {

inline constexpr uint16_t kEndToken = 0xFFFF;

struct Token {
  uint16_t length = 0;  // 0 literal, 2 to 17 match, kEndToken end
  uint16_t value = 0;   // byte value, ring position, or kEndToken
};

// The next token; the end token once the input is used up or at a ring position field of 0
// (whose length code is then not read).
void ReadToken(BitReader& reader, Token& token);

}  // namespace mes::unpack
