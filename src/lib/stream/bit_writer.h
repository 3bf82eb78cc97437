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
#include <bit>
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

  // One bit, exactly as the stream defines it; PutBits is the fast form of n calls of it.
  void PutBit(uint32_t bit) {
    accumulator = static_cast<uint8_t>((accumulator << 1) | (bit & 1));
    phase_mask = static_cast<uint8_t>((phase_mask << 1) | (phase_mask >> 7));
    if (phase_mask == 1) Store(accumulator);
  }

  // The low `n` bits of `value` (n at most 24), most significant first, in one step: the bits put
  // since the last store are the low log2(phase mask) bits of the accumulator, so appending the
  // field to them and storing every complete byte leaves the accumulator and the phase mask
  // exactly as n calls of PutBit would.
  void PutBits(uint32_t value, int n) {
    const int pending = std::countr_zero(phase_mask);
    const uint32_t bits = (uint32_t{accumulator} << n) | (value & ((uint32_t{1} << n) - 1));
    int left = pending + n;
    while (left >= 8) {
      left -= 8;
      Store(static_cast<uint8_t>(bits >> left));
    }
    accumulator = static_cast<uint8_t>(bits);
    phase_mask = static_cast<uint8_t>(1u << left);
  }

  void PutLiteral(uint8_t byte) { PutBits(0x100u | byte, 9); }

  // position x 16 + length code, in 16-bit arithmetic, after a 0 flag bit.
  void PutMatch(uint16_t position, uint8_t length_code) {
    PutBits(static_cast<uint16_t>(position * 16 + length_code), 17);
  }

  void PutEnd() { PutMatch(0, 0); }

  void Store(uint8_t byte) {
    if (output_count < capacity) {
      out[output_count] = byte;
      ++output_count;
    } else {
      overflow = true;
    }
  }
};

}  // namespace mes
