// The reference unpacker: the stream read one bit at a time through the BitReader, one token at a
// time through ReadToken, and every byte produced into the output and the HistoryRing in turn.
// It is the plain statement of the reading rules that the fast UnpackBuffer must match byte for
// byte, overflow flag and ring included; the tests and the fuzz target hold the two together.
#pragma once

#include <cstdint>
#include <span>

#include "lib/stream/bit_reader.h"
#include "lib/stream/format.h"
#include "lib/unpack/unpack_buffer.h"

namespace mes::mesexpand {

inline constexpr uint16_t kEndToken = 0xFFFF;

struct Token {
  uint16_t length = 0;  // 0 literal, 2 to 17 match, kEndToken end
  uint16_t value = 0;   // byte value, ring position, or kEndToken
};

// The next token; the end token once the input is used up or at a ring position field of 0
// (whose length code is then not read).
void ReadToken(BitReader& reader, Token& token);

// Same contract as UnpackBuffer, except that nothing in `out` past the returned count is touched.
CodeResult ReferenceUnpackBuffer(UnpackerState& state, std::span<const uint8_t> in,
                                 std::span<uint8_t> out);

}  // namespace mes::mesexpand
