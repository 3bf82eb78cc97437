// PackerCore: what the Packers of both generations share, written once.
//
// A Packer (first_generation/packer.h, second_generation/packer.h) packs a file with its
// generation's packing loop and fast finder on the caller's thread, or, handed a pool with more
// than one worker, with the parse of a file longer than the window split across the pool's threads:
// the same bytes. Then it checks the stream before it is handed on; a stream written piece by piece
// is checked in stretches on the same pool, from the joins that its split state kept. Both the
// choice between one thread and the split and the check are the same for both generations; what
// differs is said by the generation's description, a struct with
//
//   State, SplitState    the packer state (its ring) and the split state
//   kSplitLimit          the longest file that may be split (longer ones are packed on one thread)
//   Pack(state, memory, in, out)                    the packing loop with the memory's finder
//   PackSplit(state, memory, split, pool, in, out)  the split packer
//
// and by the owner's Memory: Finder(), Check() and Split(), each null where its memory cannot be
// had (the Packer's Ready says whether it may run). CheckAtFirstUse is the check as a
// ZeroPageMemory has it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "lib/stream/format.h"
#include "lib/stream/split_parse.h"
#include "lib/unpack/unpack_check.h"

namespace mes {

// The check made at its first use, with its generation's rule for the ring; null where it cannot
// be had (about 1.4 MB).
template <unpack::CheckRing kRing>
class CheckAtFirstUse {
 public:
  unpack::UnpackCheck* Get() {
    if (check_ == nullptr) check_.reset(new (std::nothrow) unpack::UnpackCheck(kRing));
    return check_.get();
  }

 private:
  std::unique_ptr<unpack::UnpackCheck> check_;
};

template <typename Generation, typename Memory>
class PackerCore {
 public:
  // The stream of `in` into `out`, on this thread.
  CodeResult Pack(std::span<const uint8_t> in, std::span<uint8_t> out) {
    split_ = nullptr;
    return Generation::Pack(state_, memory_, in, out);
  }
  // The same bytes, with the parse split across `pool` where it runs more than one worker, the file
  // is long enough to split and the split state can be had. A null pool: on this thread.
  template <PieceRunner Pool>
  CodeResult Pack(std::span<const uint8_t> in, std::span<uint8_t> out, Pool* pool) {
    if (pool == nullptr || pool->workers() == 1 || in.size() <= kRingSize ||
        in.size() > Generation::kSplitLimit) {
      return Pack(in, out);
    }
    typename Generation::SplitState* const split = memory_.Split();
    if (split == nullptr) return Pack(in, out);
    split_ = split;
    return Generation::PackSplit(state_, memory_, *split, *pool, in, out);
  }

  // Whether `out`, what the last stream made of `in`, unpacks to exactly `in` (from the ring that
  // the generation's check keeps). With a pool, a stream written piece by piece is decoded in
  // stretches across it.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) {
    return memory_.Check()->Verify(in, out);
  }
  template <PieceRunner Pool>
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out, Pool* pool) {
    if (pool == nullptr || split_ == nullptr) return Verify(in, out);
    return memory_.Check()->VerifyInPieces(
        in, out, std::span<const StreamPoint>(split_->points.data(), split_->links), *pool);
  }

 protected:
  typename Generation::State state_;
  Memory memory_;
  // The split state of the last stream when it was split (its joins), else null.
  typename Generation::SplitState* split_ = nullptr;
};

}  // namespace mes
