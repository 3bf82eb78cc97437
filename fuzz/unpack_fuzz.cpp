// Every byte sequence decodes to something, and the fast unpacker decodes it exactly as the
// bit-by-bit reference does: the same output, count, overflow flag, ring and write position,
// with nothing stored past the output span. Each input is decoded twice in a row from a zeroed
// ring, as the first file of a run and as a file after it, so copies from the ring that an
// earlier file left are reached too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "support/same_pack.h"
#include "support/same_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > mes::kPackedLimit) return 0;
  // The first byte picks a small output capacity now and then, so the overflow path is reached.
  const size_t capacity = (size > 0 && data[0] < 16) ? data[0] * 8u : mes::kScriptLimit;
  static const std::unique_ptr<mes::testing::SameUnpackRun> same =
      std::make_unique<mes::testing::SameUnpackRun>();
  same->Restart();
  const std::span<const uint8_t> in(data, size);
  for (const char* file : {"first file: ", "second file: "}) {
    const std::string failure = same->Next(in, capacity);
    mes::testing::AbortOnFailure(failure.empty() ? failure : file + failure);
    const mes::CodeResult result = same->last();
    if (result.count > capacity) std::abort();
    // A stream yields at most 17 bytes per 17 bits (plus what its last token completes).
    if (!result.overflow && result.count > size * 8 + 17) std::abort();
  }
  return 0;
}
