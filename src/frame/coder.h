// Coder: what the frame runs over each file, a packer or an unpacker of the library; the frame
// reads, checks, writes and orders, the coder only codes. MakeCoder makes the coders of a run's
// other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "frame/arguments.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"

namespace mes {

class Coder {
 public:
  virtual ~Coder() = default;
  // Codes `in` into `out` from index 0. Never stores past `out`.
  virtual CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
  // The options of the command line, given once before the first file.
  virtual void Configure(const CoderOptions& /*options*/) {}
  // Called once after every Code whose result fits, before anything is written: false when `out`,
  // what Code just made of `in`, is not to be written. The packers unpack `out` and compare.
  virtual bool Verify(std::span<const uint8_t> /*in*/, std::span<const uint8_t> /*out*/) {
    return true;
  }
  // For a listing: whether `in`, which Code has just turned into its result, made it from its
  // own bytes alone, so that it gives the same result after any files (an unpacker: no match
  // copies from the ring that the files before it left).
  virtual bool SelfContained(std::span<const uint8_t> /*in*/) { return true; }
  // Right after Code(in, ...) on this coder, before any other Code: SelfContained(in). A coder
  // that learns the answer while coding gives it without reading `in` a second time.
  virtual bool CodedSelfContained(std::span<const uint8_t> in) { return SelfContained(in); }
  // The ring that the files before the next one left: the next Code and Verify start from it
  // instead of from what this coder's last file left.
  virtual void StartFrom(const HistoryRing& /*ring*/) {}
};

// For a run on several threads: a coder of its own for one of them, given `options`, those of
// the command line with no pool (it codes on its thread alone). Null where the tool's files are
// coded on the program's thread only.
using CoderMaker = std::unique_ptr<Coder> (*)(const CoderOptions& options);

// The CoderMaker of a coder type: one configured now, so that a coder that cannot have the state
// of its mode fails here (std::bad_alloc) and the run has one thread fewer.
template <typename ToolCoder>
std::unique_ptr<Coder> MakeCoder(const CoderOptions& options) {
  auto made = std::make_unique<ToolCoder>();
  made->Configure(options);
  return made;
}

}  // namespace mes
