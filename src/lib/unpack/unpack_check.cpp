/*
 * Proves that a packed stream decodes to its script, either whole through Verify or in stretches:
 * Prepare, VerifyStretch for each point, then Passed. A stretch starts from script bytes instead
 * of decoded ones, so its success counts only when the stretches before it succeed too. The
 * stretches read one shared ring and write separate scratch buffers; the ring takes in the script
 * only in Passed.
 */
#include "lib/unpack/unpack_check.h"

#include <algorithm>

namespace mes::unpack {

bool UnpackCheck::Verify(std::span<const uint8_t> script, std::span<const uint8_t> packed) {
  // Strictly smaller, since the decode gets one byte of room beyond the script: a stream that
  // produces too much shows up in the count or as overflow.
  if (script.size() >= scratch_.size()) return false;
  if (ring_ == CheckRing::kClearedPerFile) state_.ring.bytes.fill(0);
  const std::span<uint8_t> out(scratch_.data(), script.size() + 1);
  const CodeResult result = UnpackBuffer(state_, packed, out);
  return !result.overflow && result.count == script.size() &&
         std::equal(script.begin(), script.end(), scratch_.begin());
}

bool UnpackCheck::Prepare(std::span<const uint8_t> script, std::span<const StreamPoint> points) {
  if (script.size() >= scratch_.size() || points.size() < 2 || points.size() > kMaxStretches ||
      points[0].bit != 0 || points[0].count != 0) {
    return false;
  }
  for (size_t j = 1; j < points.size(); ++j) {
    if (points[j].count <= points[j - 1].count || points[j].bit <= points[j - 1].bit ||
        points[j].count > script.size()) {
      return false;
    }
  }
  if (ring_ == CheckRing::kClearedPerFile) state_.ring.bytes.fill(0);
  return true;
}

bool UnpackCheck::VerifyStretch(uint32_t j, std::span<const uint8_t> script,
                                std::span<const uint8_t> packed,
                                std::span<const StreamPoint> points) {
  uint8_t* const out = stretch_scratch_[j].data();
  const StreamPoint from = points[j];
  const bool last = j + 1 == points.size();
  // What the stream produced before the stretch, as far back as a match reaches.
  const uint32_t back = from.count > kRingSize ? from.count - kRingSize : 0;
  // From count 5000 the copy starts at 904, since a match reaches at most 4096 bytes back.
  std::copy(script.begin() + back, script.begin() + from.count, out + back);
  const uint32_t until = last ? UINT32_MAX : points[j + 1].count;
  const StretchResult result =
      UnpackStretch(state_.ring, packed, from, until, std::span<uint8_t>(out, script.size() + 1));
  if (result.overflow) return false;
  // The last stretch must reach the stream's end; an earlier one must stop exactly where the next
  // starts, in bytes and in bits, or the two would not join into one decode.
  if (last) {
    if (!result.ended || result.end.count != script.size()) return false;
  } else if (result.ended || result.end.count != until || result.end.bit != points[j + 1].bit) {
    return false;
  }
  return std::equal(script.begin() + from.count, script.begin() + result.end.count,
                    out + from.count);
}

bool UnpackCheck::Passed(std::span<const uint8_t> script, std::span<const bool> passed) {
  if (!std::all_of(passed.begin(), passed.end(), [](bool ok) { return ok; })) return false;
  // The whole decode produced the script: the ring is left as UnpackBuffer leaves it.
  StoreProduced(state_.ring, script);
  state_.write_position = static_cast<uint16_t>((script.size() + kFirstWritePosition) & kRingMask);
  return true;
}

}  // namespace mes::unpack
