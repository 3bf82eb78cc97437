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

#include "mesexpand/unpack_buffer.h"
#include "stream/format.h"

namespace mes::mesexpand {

enum class CheckRing : uint8_t {
  kClearedPerFile,
  kCarriedOver,
};

class UnpackCheck {
 public:
  explicit UnpackCheck(CheckRing ring) : ring_(ring) {}

  // True when `packed` unpacks to exactly the bytes of `script`: no byte more, none fewer.
  bool Verify(std::span<const uint8_t> script, std::span<const uint8_t> packed);

 private:
  CheckRing ring_;
  UnpackerState state_;
  // One byte more than the largest script, so that a stream that decodes past it shows.
  std::array<uint8_t, kScriptLimit + 1> scratch_{};
};

}  // namespace mes::mesexpand
