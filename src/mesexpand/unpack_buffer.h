// Unpacker: replays the tokens of a packed stream into the HistoryRing and the output.
//
// A token is read only while the byte that holds its first bit is not the last byte of the file;
// bits past the end read as 0; a ring position field of 0 is the end token and its length code is
// not read. Every byte sequence decodes to something. The ring keeps what earlier files of the run
// left, so a stream that copies from before its own start decodes as its writer meant only when
// the files come in the same order as they were packed.
//
// A damaged stream can ask for about eight times its size; the output span is never written past,
// and a stream that would produce more than it holds comes back flagged as overflowed.
#pragma once

#include <cstdint>
#include <span>

#include "stream/bit_reader.h"
#include "stream/format.h"
#include "stream/history_ring.h"

namespace mes::mesexpand {

inline constexpr uint16_t kEndToken = 0xFFFF;

struct Token {
  uint16_t length = 0;  // 0 literal, 2 to 17 match, kEndToken end
  uint16_t value = 0;   // byte value, ring position, or kEndToken
};

// Everything the unpacker keeps for the whole run; zero-initialised, owned by the program.
struct UnpackerState {
  HistoryRing ring;
  BitReader reader;
  Token token;
  uint16_t write_position = kFirstWritePosition;
};

void ReadToken(BitReader& reader, Token& token);

CodeResult UnpackBuffer(UnpackerState& state, std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace mes::mesexpand
