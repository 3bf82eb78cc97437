/*
 * Unpacks a stream into scratch memory and compares the result with its script.
 */
#include "mesexpand/unpack_check.h"

#include <algorithm>

namespace mes::mesexpand {

bool UnpackCheck::Verify(std::span<const uint8_t> script, std::span<const uint8_t> packed) {
  // Keeps room for the extra byte below: kScriptLimit bytes pass, one more fails.
  if (script.size() >= scratch_.size()) return false;
  if (ring_ == CheckRing::kClearedPerFile) state_.ring.bytes.fill(0);
  const std::span<uint8_t> out(scratch_.data(), script.size() + 1);
  const CodeResult result = UnpackBuffer(state_, packed, out);
  // The count is tested first, since scratch bytes past it mean nothing.
  return !result.overflow && result.count == script.size() &&
         std::equal(script.begin(), script.end(), scratch_.begin());
}

}  // namespace mes::mesexpand
