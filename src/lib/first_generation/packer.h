// Packer: the first generation's coder as mescomp and the C interface run it, assembled once.
//
// It packs with the packing loop and the fast finder (pack_buffer.h), and, handed a pool with more
// than one worker, splits the parse of a file longer than the window across the pool's threads
// (split_packer.h): the same bytes. The ring carries over from file to file, so a stream may copy
// what the files packed before it left; the check (unpack_check.h) carries its ring in step, as an
// unpacker run over the same files in the same order does. A stream written piece by piece is
// checked in stretches on the same pool.
//
// The large pieces are had as the owner's Memory says. WholeMemory holds them in the packer
// itself, made with it: a C context, after which no call has anything. ZeroPageMemory has each one
// at its first use: a program, whose start touches none of their pages. The finder (its index of
// the all-zero ring, about 150 KB, whose lists' heads are not zero) and the check (about 1.4 MB)
// are made; the split state (about 4.3 MB of tables, token lists and staging bytes for 12 pieces)
// is had as zero pages (zero_pages.h) at the first file that is split, and a file touches only
// what its size needs. Where the split state cannot be had, every file is packed on one thread:
// the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/first_generation/split_packer.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"
#include "lib/stream/zero_pages.h"
#include "lib/unpack/unpack_check.h"

namespace mes::first_generation {

// Every piece in the packer itself; it never splits a file.
struct WholeMemory {
  FastMatchFinder finder;
  unpack::UnpackCheck check{unpack::CheckRing::kCarriedOver};

  FastMatchFinder* Finder() { return &finder; }
  unpack::UnpackCheck* Check() { return &check; }
  SplitPackerState* Split() { return nullptr; }
};

// Every piece had at its first use; null where the memory cannot be had.
class ZeroPageMemory {
 public:
  FastMatchFinder* Finder() {
    if (finder_ == nullptr) finder_.reset(new (std::nothrow) FastMatchFinder());
    return finder_.get();
  }
  unpack::UnpackCheck* Check() {
    if (check_ == nullptr) {
      check_.reset(new (std::nothrow) unpack::UnpackCheck(unpack::CheckRing::kCarriedOver));
    }
    return check_.get();
  }
  SplitPackerState* Split() { return split_.Get(); }

 private:
  std::unique_ptr<FastMatchFinder> finder_;
  std::unique_ptr<unpack::UnpackCheck> check_;
  ZeroPages<SplitPackerState> split_;
};

template <typename Memory>
class Packer {
 public:
  // Has the finder and the check, now where it did not yet. False: the memory could not be had,
  // and nothing else may run. A WholeMemory packer is always ready.
  bool Ready() { return memory_.Finder() != nullptr && memory_.Check() != nullptr; }

  // The ring that the files packed so far left.
  const HistoryRing& ring() const { return state_.ring; }
  // The next file is packed and checked from `ring` (the ring that the files before it left)
  // instead of from what this packer's last file left.
  void StartFrom(const HistoryRing& ring) {
    state_.ring = ring;
    memory_.Check()->StartFrom(ring);
  }

  // The stream of `in` into `out` as the next file of the run, on this thread.
  CodeResult Pack(std::span<const uint8_t> in, std::span<uint8_t> out) {
    split_ = nullptr;
    return PackBuffer(state_, *memory_.Finder(), in, out);
  }
  // The same bytes, with the parse split across `pool` where it runs more than one worker, the file
  // is long enough to split and the split state can be had. A null pool: on this thread.
  template <PieceRunner Pool>
  CodeResult Pack(std::span<const uint8_t> in, std::span<uint8_t> out, Pool* pool) {
    if (pool == nullptr || pool->workers() == 1 || in.size() <= kRingSize ||
        in.size() > kFirstGenerationLimit) {
      return Pack(in, out);
    }
    SplitPackerState* const split = memory_.Split();
    if (split == nullptr) return Pack(in, out);
    split_ = split;
    return PackSplit(state_, *memory_.Finder(), *split, *pool, in, out);
  }

  // Whether `out`, what the last Pack made of `in`, unpacks to exactly `in` after the files
  // before it; the check's ring then follows. With a pool, a stream written piece by piece is
  // decoded in stretches across it.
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

}  // namespace mes::first_generation
