// UnpackCheck: a packer's result unpacked in memory and compared with its script before the MES
// file is written, so that a packer never leaves a MES file that does not give its script back.
//
// The check keeps its own unpacker state and a fixed scratch output, owned by the packer's coder
// for the whole run; it allocates nothing. Its ring is either cleared before every file (a stream
// that must unpack right as the first file of any unpacker run) or carried over from file to file
// in step with the packer's ring (a stream that may copy what the earlier files of its run left,
// which unpacks right when the unpacker takes the same files in the same order). The carried ring
// stays in step only while every check passes; a failed check ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"
#include "lib/unpack/unpack_buffer.h"

namespace mes::unpack {

enum class CheckRing : uint8_t {
  kClearedPerFile,
  kCarriedOver,
};

class UnpackCheck {
 public:
  static constexpr uint32_t kMaxStretches = 12;

  explicit UnpackCheck(CheckRing ring) : ring_(ring) {}

  // A carried-over ring starts the next check from `ring` (the ring that the files before the
  // next one left) instead of from the last check's.
  void StartFrom(const HistoryRing& ring) { state_.ring = ring; }

  // True when `packed` unpacks to exactly the bytes of `script`: no byte more, none fewer.
  bool Verify(std::span<const uint8_t> script, std::span<const uint8_t> packed);

  // The same check with the stream decoded in stretches at once, one per piece run by `pool`
  // (anything with Run(count, task)): stretch j from points[j], which must be the stream's start,
  // to points[j + 1], the last one to the end. The points are what the packer says of its stream;
  // they are trusted for nothing. Stretch j is decoded after the script's bytes before it, and it
  // must produce exactly the script's bytes up to the next point and end exactly at that point's
  // bit; the last must end as the stream does, after the whole script. Then every token is the
  // one that the whole decode reads at the same bit, so the check passes only where Verify
  // passes (and wrong points make it fail). Points that do not describe a split stream (fewer
  // than 2, too many, not increasing) get the whole decode.
  template <typename Pool>
  bool VerifyInPieces(std::span<const uint8_t> script, std::span<const uint8_t> packed,
                      std::span<const StreamPoint> points, Pool& pool) {
    if (!Prepare(script, points)) return Verify(script, packed);
    bool passed[kMaxStretches] = {};
    auto stretch = [&](uint32_t j) { passed[j] = VerifyStretch(j, script, packed, points); };
    pool.Run(static_cast<uint32_t>(points.size()), stretch);
    return Passed(script, std::span<const bool>(passed, points.size()));
  }

 private:
  bool Prepare(std::span<const uint8_t> script, std::span<const StreamPoint> points);
  bool VerifyStretch(uint32_t j, std::span<const uint8_t> script, std::span<const uint8_t> packed,
                     std::span<const StreamPoint> points);
  bool Passed(std::span<const uint8_t> script, std::span<const bool> passed);

  CheckRing ring_;
  UnpackerState state_;
  // One byte more than the largest script, so that a stream that decodes past it shows.
  std::array<uint8_t, kScriptLimit + 1> scratch_;  // never read before it is written
  // The same for every stretch (only the bytes from 4096 before its start are written).
  std::array<std::array<uint8_t, kScriptLimit + 1>, kMaxStretches> stretch_scratch_;
};

}  // namespace mes::unpack
