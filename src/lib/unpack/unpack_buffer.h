// Unpacker: replays the tokens of a packed stream into the output and the HistoryRing.
//
// A token is read only while the byte that holds its first bit is not the last byte of the file;
// bits past the end read as 0; a ring position field of 0 is the end token and its length code is
// not read. Every byte sequence decodes to something. The ring keeps what earlier files of the run
// left, so a stream that copies from before its own start decodes as its writer meant only when
// the files come in the same order as they were packed.
//
// A damaged stream can ask for about eight times its size; the output span is never written past,
// and a stream that would produce more than it holds comes back flagged as overflowed, with the
// output and the ring holding the bytes up to the span's end.
//
// How it goes fast: each token is taken whole from 64 stream bits loaded at its first byte, and
// the literals that lead those bits (up to six) are taken at once: their first bits counted, their
// bytes put in one 8-byte store. Bytes are produced straight into the output, and a match copies
// from the output itself (in 16- or 8-byte pieces where its distance allows), so the ring is
// neither written nor read per byte. Only a match that reaches before the stream's own start reads
// the ring, and the ring is filled from the output's last 4096 bytes once the stream ends. Near the
// end of the input or of the output span the same steps run with per-byte bounds. A store of
// literals or a copy in pieces may store up to 31 bytes past the returned count, never past the
// span, and those bytes mean nothing.
#pragma once

#include <cstdint>
#include <span>

#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"

namespace mes::unpack {

// Everything the unpacker keeps for the whole run; zero-initialised, owned by the program.
struct UnpackerState {
  HistoryRing ring;
  uint16_t write_position = kFirstWritePosition;
  // Whether the last stream copied from before its own start (what the files before it left),
  // up to where its decode stopped; false: its bytes came out alike from any ring.
  bool read_ring = false;
};

CodeResult UnpackBuffer(UnpackerState& state, std::span<const uint8_t> in, std::span<uint8_t> out);

// A stretch of a stream decoded from its middle, as UnpackBuffer decodes it there: from the token
// that starts at `from` (out[0] to out[from.count - 1] hold what the stream produced before it;
// `ring` what came before the stream) until `until` bytes or more are produced, or to the end of
// the stream. `end` is the point after the last token decoded; `ended` tells that the end token or
// the end of the input came first, `overflow` that `out` was full first. Neither the ring nor the
// bytes before from.count are changed.
struct StretchResult {
  StreamPoint end;
  bool ended = false;
  bool overflow = false;
};
StretchResult UnpackStretch(const HistoryRing& ring, std::span<const uint8_t> in, StreamPoint from,
                            uint32_t until, std::span<uint8_t> out);

}  // namespace mes::unpack
