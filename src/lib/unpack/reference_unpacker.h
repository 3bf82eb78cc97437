// The reference unpacker: the stream read one token at a time through ReadToken
// (token_reader.h), and every byte produced into the output and the HistoryRing in turn.
// It is the plain statement of the reading rules that the fast UnpackBuffer must match byte for
// byte, overflow flag and ring included; the tests and the fuzz target hold the two together.
#pragma once

#include <cstdint>
#include <span>

#include "lib/stream/format.h"
#include "lib/unpack/token_reader.h"
#include "lib/unpack/unpack_buffer.h"

namespace mes::unpack {

// Same contract as UnpackBuffer, except that nothing in `out` past the returned count is touched.
CodeResult ReferenceUnpackBuffer(UnpackerState& state, std::span<const uint8_t> in,
                                 std::span<uint8_t> out);

}  // namespace mes::unpack
