// Packer: the second generation's coder as mescomp2 and the C interface run it, assembled once.
//
// The default mode packs with the packing loop and the fast finder (pack_buffer.h). Handed a
// pool with more than one worker, it splits the parse of a file longer than the window across the
// pool's threads (split_packer.h): the same bytes, in a fraction of the time. The smallest-stream
// mode packs with best_packer.h. Every result is checked before it is handed on (unpack_check.h)
// with the ring cleared, since every stream must unpack right as the first file of any run; a
// stream written piece by piece is checked in stretches on the same pool.
//
// The large pieces are had as the owner's Memory says. WholeMemory holds them all in the packer
// itself, made with it: a C context, one block from the caller or from malloc, after which no call
// has anything. ZeroPageMemory has each one at its first use, as zero pages (zero_pages.h): a
// program, whose start touches none of their pages, whose files touch only what their sizes need,
// and whose workers have only the state of the mode they run: the fast finder (1.6 MB), the
// smallest-stream state (about 4 MB), the check (about 1.4 MB) and the split state (about 24 MB
// of tables, token lists and staging bytes for 12 pieces, had at the first file that is split).
// Where the split state cannot be had, every file is packed on one thread: the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "lib/second_generation/best_packer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/split_packer.h"
#include "lib/stream/format.h"
#include "lib/stream/zero_pages.h"
#include "lib/unpack/unpack_check.h"

namespace mes::second_generation {

// Every piece in the packer itself; it never splits a file.
struct WholeMemory {
  FastMatchFinder finder;
  BestPackerState best;
  unpack::UnpackCheck check{unpack::CheckRing::kClearedPerFile};

  FastMatchFinder* Finder() { return &finder; }
  BestPackerState* Best() { return &best; }
  unpack::UnpackCheck* Check() { return &check; }
  SplitPackerState* Split() { return nullptr; }
};

// Every piece had at its first use; null where the memory cannot be had.
class ZeroPageMemory {
 public:
  FastMatchFinder* Finder() { return finder_.Get(); }
  BestPackerState* Best() { return best_.Get(); }
  unpack::UnpackCheck* Check() {
    if (check_ == nullptr) {
      check_.reset(new (std::nothrow) unpack::UnpackCheck(unpack::CheckRing::kClearedPerFile));
    }
    return check_.get();
  }
  SplitPackerState* Split() { return split_.Get(); }

 private:
  ZeroPages<FastMatchFinder> finder_;
  ZeroPages<BestPackerState> best_;
  ZeroPages<SplitPackerState> split_;
  std::unique_ptr<unpack::UnpackCheck> check_;
};

template <typename Memory>
class Packer {
 public:
  // Has what a mode needs (with `best` the smallest-stream mode, else the default one) and the
  // check, now where it did not yet. False: the memory could not be had, and neither the mode nor
  // Verify may run. A WholeMemory packer is always ready.
  bool Ready(bool best) {
    return (best ? memory_.Best() != nullptr : memory_.Finder() != nullptr) &&
           memory_.Check() != nullptr;
  }

  // The default mode's stream of `in` into `out`, on this thread.
  CodeResult Pack(std::span<const uint8_t> in, std::span<uint8_t> out) {
    split_ = nullptr;
    return PackBuffer(state_, *memory_.Finder(), in, out);
  }
  // The same bytes, with the parse split across `pool` where it runs more than one worker, the file
  // is long enough to split and the split state can be had. A null pool: on this thread.
  template <PieceRunner Pool>
  CodeResult Pack(std::span<const uint8_t> in, std::span<uint8_t> out, Pool* pool) {
    if (pool == nullptr || pool->workers() == 1 || in.size() <= kRingSize ||
        in.size() > FastMatchFinder::kCapacity) {
      return Pack(in, out);
    }
    SplitPackerState* const split = memory_.Split();
    if (split == nullptr) return Pack(in, out);
    split_ = split;
    return PackSplit(state_, *split, *pool, in, out);
  }
  // The smallest stream of `in` into `out`.
  CodeResult PackBest(std::span<const uint8_t> in, std::span<uint8_t> out) {
    split_ = nullptr;
    return second_generation::PackBest(*memory_.Best(), in, out);
  }

  // Whether `out`, what the last Pack or PackBest made of `in`, unpacks to exactly `in`. With a
  // pool, a stream written piece by piece is decoded in stretches across it.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) {
    return memory_.Check()->Verify(in, out);
  }
  template <PieceRunner Pool>
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out, Pool* pool) {
    if (pool == nullptr || split_ == nullptr) return Verify(in, out);
    return memory_.Check()->VerifyInParts(
        in, out, std::span<const StreamPoint>(split_->points.data(), split_->links), *pool);
  }

 private:
  PackerState state_;
  Memory memory_;
  // The split state of the last stream when it was split (its joins), else null.
  SplitPackerState* split_ = nullptr;
};

}  // namespace mes::second_generation
