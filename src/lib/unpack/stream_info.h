// StreamInfo: what a stream is, told from its tokens alone, without producing a byte.
//
// The tokens are read as UnpackBuffer reads them (a token only while its first bit lies before
// the last byte of the input; bits past the end read as 0; ring position 0 is the end token), so
// that every fact here is that of the decode. None of them depends on the ring that the files
// before the stream left: a token's place and length, and whether a match reaches before the
// stream's start, follow from the output count alone.
//
// The end token. The format has no length and no check, so a stream cut short still decodes,
// and the zero bits read past its end may even look like an end token. A writer stores a stream
// of T token bits (the 17 of the end token included) in floor(T / 8) bytes: the end token's last
// bits, all zero, may be left out, but never more than 7 of them. So an end token that begins at
// stream bit s is one that a writer stored when floor((s + 17) / 8) bytes fit in the input; the
// stream then takes those bytes and what follows them is not part of it. Otherwise the input ran
// out before a stored end token: the stream is cut (or was never whole), and it takes all of its
// input.
#pragma once

#include <cstdint>
#include <span>

namespace mes::unpack {

struct StreamInfo {
  uint32_t packed_size = 0;    // the bytes the stream takes: up to its stored end token, else all
  uint32_t unpacked_size = 0;  // the bytes it decodes to (up to `limit` when too_large)
  bool reads_ring = false;     // a match copies from before the stream's own start
  bool ends_with_end_token = false;  // the end token as a writer stores it
  bool too_large = false;            // it decodes to more than `limit` bytes
};

// The facts of `stream`, decoded with room for `limit` bytes: a stream that would produce more
// stops there, too_large set and the other facts those of the tokens up to that point.
StreamInfo ReadStreamInfo(std::span<const uint8_t> stream, uint32_t limit);

}  // namespace mes::unpack
