// Every byte sequence decodes to something: the unpacker never reads past its input nor stores
// past its output, flags a stream that would overflow, and decodes the same bytes the same way
// from the same ring.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "mesexpand/unpack_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  // The first byte picks a small output capacity now and then, so the overflow path is reached.
  const size_t capacity = (size > 0 && data[0] < 16) ? data[0] * 8u : 105004;
  static std::vector<uint8_t> first(105004), second(105004);
  static mes::mesexpand::UnpackerState a, b;
  a.ring = b.ring;  // same ring before the file on both sides
  const std::span<const uint8_t> in(data, size);
  const mes::CodeResult ra = mes::mesexpand::UnpackBuffer(a, in, std::span(first).first(capacity));
  const mes::CodeResult rb = mes::mesexpand::UnpackBuffer(b, in, std::span(second).first(capacity));
  if (ra.count > capacity || ra.count != rb.count || ra.overflow != rb.overflow) std::abort();
  if (std::memcmp(first.data(), second.data(), ra.count) != 0) std::abort();
  // A stream yields at most 17 bytes per 17 bits (plus what its last token completes).
  if (!ra.overflow && ra.count > size * 8 + 17) std::abort();
  return 0;
}
