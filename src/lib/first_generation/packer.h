// Packer: the first generation's coder as mescomp and the C interface run it, assembled once.
//
// It packs with the packing loop and the fast finder (pack_buffer.h), and, handed a pool with more
// than one worker, splits the parse of a file longer than the window across the pool's threads
// (split_packer.h): the same bytes. The ring carries over from file to file, so a stream may copy
// what the files packed before it left; the check (unpack_check.h) carries its ring in step, as an
// unpacker run over the same files in the same order does. A stream written piece by piece is
// checked in stretches on the same pool. That choice and the check are PackerCore's
// (packer_core.h), which the second generation's Packer shares.
//
// The large pieces are had as the owner's Memory says. WholeMemory holds them in the packer
// itself, made with it: a C context, after which no call has anything. ZeroPageMemory has each one
// at its first use: a program, whose start touches none of their pages. The finder (its index of
// the all-zero ring, about 270 KB) and the check (about 1.4 MB)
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
#include "lib/packer_core.h"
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
  unpack::UnpackCheck* Check() { return check_.Get(); }
  SplitPackerState* Split() { return split_.Get(); }

 private:
  std::unique_ptr<FastMatchFinder> finder_;
  CheckAtFirstUse<unpack::CheckRing::kCarriedOver> check_;
  ZeroPages<SplitPackerState> split_;
};

// The generation as PackerCore runs it.
struct Generation {
  using State = PackerState;
  using SplitState = SplitPackerState;
  static constexpr uint32_t kSplitLimit = kFirstGenerationLimit;

  template <typename Memory>
  static CodeResult Pack(State& state, Memory& memory, std::span<const uint8_t> in,
                         std::span<uint8_t> out) {
    return PackBuffer(state, *memory.Finder(), in, out);
  }
  template <typename Memory, PieceRunner Pool>
  static CodeResult PackSplit(State& state, Memory& memory, SplitState& split, Pool& pool,
                              std::span<const uint8_t> in, std::span<uint8_t> out) {
    return first_generation::PackSplit(state, *memory.Finder(), split, pool, in, out);
  }
};

// Pack (on this thread or across a pool) and Verify (the check's ring carried over) are
// PackerCore's.
template <typename Memory>
class Packer : public PackerCore<Generation, Memory> {
 public:
  // Has the finder and the check, now where it did not yet. False: the memory could not be had,
  // and nothing else may run. A WholeMemory packer is always ready.
  bool Ready() { return this->memory_.Finder() != nullptr && this->memory_.Check() != nullptr; }

  // The ring that the files packed so far left.
  const HistoryRing& ring() const { return this->state_.ring; }
  // The next file is packed and checked from `ring` (the ring that the files before it left)
  // instead of from what this packer's last file left.
  void StartFrom(const HistoryRing& ring) {
    this->state_.ring = ring;
    this->memory_.Check()->StartFrom(ring);
  }
};

}  // namespace mes::first_generation
