// ConsoleBuffer: console lines kept back in one fixed block and written in blocks, for a
// standard output that nobody reads line by line (a file, /dev/null, NUL). A terminal, console
// or pipe gets each line as soon as it is complete: the platform decides which, once, and the
// buffer then passes every line straight on.
//
// The platform gives the write that reaches standard output (all bytes or an error number); a
// block that it refuses is dropped, since the stream has failed, and the error is the result of
// the call that wrote the block: a later Put or the Flush at the end of the run.
//
// What is kept can be written out by a signal handler that interrupts the buffer's thread, or by
// another thread at the end of the process (Kept): a line is copied in before it is counted, so
// that one sees whole lines only. The caller keeps it out of a Put that writes a block (Fits
// tells) and out of a Flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mes {

class ConsoleBuffer {
 public:
  // Whether lines may be kept back; false (the default) writes every line at once.
  void KeepLines(bool kept) { kept_ = kept; }

  // Whether a Put of `size` bytes writes no block of kept lines: it keeps them, or nothing is
  // kept back and they go straight out.
  bool Fits(size_t size) const {
    return !kept_ || size <= sizeof block_ - used_.load(std::memory_order_relaxed);
  }

  // The lines kept back and not yet written, for a signal handler.
  const uint8_t* Kept(uint32_t& size) const {
    size = used_.load(std::memory_order_acquire);
    return block_;
  }

  // Sends `bytes` out through `write(const uint8_t*, size_t) -> int`, now or with a later block.
  template <typename Write>
  int Put(std::string_view bytes, Write&& write) {
    if (kept_) {
      const uint32_t used = used_.load(std::memory_order_relaxed);
      if (bytes.size() <= sizeof block_ - used) {
        std::memcpy(block_ + used, bytes.data(), bytes.size());
        used_.store(used + static_cast<uint32_t>(bytes.size()), std::memory_order_release);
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
    const uint32_t used = used_.load(std::memory_order_relaxed);
    used_.store(0, std::memory_order_relaxed);
    return used == 0 ? 0 : write(block_, used);
  }

 private:
  bool kept_ = false;
  static_assert(std::atomic<uint32_t>::is_always_lock_free, "a signal handler reads it");
  std::atomic<uint32_t> used_{0};
  uint8_t block_[16384];
};

}  // namespace mes
