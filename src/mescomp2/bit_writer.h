// BitWriter: the writing half of the packed stream.
//
// Bits go into an 8-bit accumulator, most significant first; a phase mask rotates one place per
// bit and is 1 again after every eighth bit, which is when the accumulator is stored. There is no
// flush: the 0 to 7 bits of the end token that do not complete a byte are dropped, so T bits of
// tokens make exactly floor(T / 8) bytes.
//
// The width of the output count is a property of the writer (`Count`): the second-generation
// packer counts in 32 bits, the first-generation one in 16. The writer never stores past the span
// it was given nor past what `Count` can hold; a stream that would is flagged as overflowed and
// its further bytes are dropped, so the frame can refuse the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace mes {

template <typename Count>
struct BitWriter {
  uint8_t accumulator = 0;
  uint8_t phase_mask = 1;
  Count output_count = 0;
  bool overflow = false;
  uint8_t* out = nullptr;
  Count capacity = 0;

  // Start values for a new file; `buffer` receives the stream from index 0.
  void Reset(std::span<uint8_t> buffer) {
    accumulator = 0;
    phase_mask = 1;
    output_count = 0;
    overflow = false;
    out = buffer.data();
    capacity =
        static_cast<Count>(std::min<uint64_t>(buffer.size(), std::numeric_limits<Count>::max()));
  }

  void PutBit(uint32_t bit) {
    accumulator = static_cast<uint8_t>((accumulator << 1) | (bit & 1));
    phase_mask = static_cast<uint8_t>((phase_mask << 1) | (phase_mask >> 7));
    if (phase_mask == 1) {
      if (output_count < capacity) {
        out[output_count] = accumulator;
        ++output_count;
      } else {
        overflow = true;
      }
    }
  }

  // The low `n` bits of `value`, most significant first.
  void PutBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i)
      PutBit((value >> i) & 1);
  }

  void PutLiteral(uint8_t byte) {
    PutBit(1);
    PutBits(byte, 8);
  }

  // position x 16 + length code, in 16-bit arithmetic, after a 0 flag bit.
  void PutMatch(uint16_t position, uint8_t length_code) {
    PutBit(0);
    PutBits(static_cast<uint16_t>(position * 16 + length_code), 16);
  }

  void PutEnd() { PutMatch(0, 0); }
};

}  // namespace mes
