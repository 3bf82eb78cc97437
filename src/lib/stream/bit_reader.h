// BitReader: the reading half of the packed stream.
//
// The current byte is handed out from bit 7 down, shifted left one place per bit, while a phase
// mask rotates right; when the eighth bit of a byte has been taken, the next byte is loaded at
// once (not when its first bit is wanted), so the input position is always one past the byte that
// holds the next bit. Once the last byte of the file has been loaded nothing is loaded again and
// every further bit reads as 0.
#pragma once

#include <cstdint>
#include <span>

namespace mes {

struct BitReader {
  uint8_t current_byte = 0;
  uint8_t phase_mask = 1;
  uint32_t input_position = 1;
  const uint8_t* in = nullptr;
  uint32_t size = 0;

  void Reset(std::span<const uint8_t> input) {
    in = input.data();
    size = static_cast<uint32_t>(input.size());
    current_byte = size != 0 ? in[0] : 0;
    phase_mask = 1;
    input_position = 1;
  }

  bool HasInput() const { return input_position < size; }

  uint32_t GetBit() {
    const uint32_t bit = current_byte >> 7;
    current_byte = static_cast<uint8_t>(current_byte << 1);
    phase_mask = static_cast<uint8_t>((phase_mask >> 1) | (phase_mask << 7));
    if (input_position < size && phase_mask == 1) {
      current_byte = in[input_position];
      ++input_position;
    }
    return bit;
  }

  // The next n bits, the first one read most significant.
  uint16_t GetBits(int n) {
    uint16_t value = 0;
    for (int i = 0; i < n; ++i)
      value = static_cast<uint16_t>((value << 1) | GetBit());
    return value;
  }
};

}  // namespace mes
