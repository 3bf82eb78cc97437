// ConsoleBuffer: console lines kept back in one fixed block and written in blocks, for a
// standard output that nobody reads line by line (a file, /dev/null, NUL). A terminal, console
// or pipe gets each line as soon as it is complete: the platform decides which, once, and the
// buffer then passes every line straight on.
//
// The platform gives the write that reaches standard output (all bytes or an error number); a
// block that it refuses is dropped, since the stream has failed, and the error is the result of
// the call that wrote the block: a later Put or the Flush at the end of the run.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace mes {

class ConsoleBuffer {
 public:
  // Whether lines may be kept back; false (the default) writes every line at once.
  void KeepLines(bool kept) { kept_ = kept; }

  // Sends `bytes` out through `write(const uint8_t*, size_t) -> int`, now or with a later block.
  template <typename Write>
  int Put(std::string_view bytes, Write&& write) {
    if (kept_) {
      if (bytes.size() <= sizeof block_ - used_) {
        std::memcpy(block_ + used_, bytes.data(), bytes.size());
        used_ += static_cast<uint32_t>(bytes.size());
        return 0;
      }
      if (const int error = Flush(write); error != 0) return error;
      if (bytes.size() <= sizeof block_) return Put(bytes, write);
    }
    return write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // Writes whatever was kept back.
  template <typename Write>
  int Flush(Write&& write) {
    const uint32_t used = used_;
    used_ = 0;
    return used == 0 ? 0 : write(block_, used);
  }

 private:
  bool kept_ = false;
  uint32_t used_ = 0;
  uint8_t block_[16384];
};

}  // namespace mes
