// Packer: the second generation's coder as mescomp2 and the C interface run it, assembled once.
//
// The default mode packs with the packing loop and the fast finder (pack_buffer.h). Handed a
// pool with more than one worker, it splits the parse of a file longer than the window across the
// pool's threads (split_packer.h): the same bytes, in a fraction of the time. The smallest-stream
// mode packs with best_packer.h. Every result is checked before it is handed on (unpack_check.h)
// with the ring cleared, since every stream must unpack right as the first file of any run; a
// stream written piece by piece is checked in stretches on the same pool. The default mode's choice
// and the check are PackerCore's (packer_core.h), which the first generation's Packer shares.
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
#include <span>

#include "lib/packer_core.h"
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
  unpack::UnpackCheck* Check() { return check_.Get(); }
  SplitPackerState* Split() { return split_.Get(); }

 private:
  ZeroPages<FastMatchFinder> finder_;
  ZeroPages<BestPackerState> best_;
  ZeroPages<SplitPackerState> split_;
  CheckAtFirstUse<unpack::CheckRing::kClearedPerFile> check_;
};

// The default mode as PackerCore runs it.
struct Generation {
  using State = PackerState;
  using SplitState = SplitPackerState;
  static constexpr uint32_t kSplitLimit = FastMatchFinder::kCapacity;

  template <typename Memory>
  static CodeResult Pack(State& state, Memory& memory, std::span<const uint8_t> in,
                         std::span<uint8_t> out) {
    return PackBuffer(state, *memory.Finder(), in, out);
  }
  template <typename Memory, PieceRunner Pool>
  static CodeResult PackSplit(State& state, Memory& /*memory*/, SplitState& split, Pool& pool,
                              std::span<const uint8_t> in, std::span<uint8_t> out) {
    return second_generation::PackSplit(state, split, pool, in, out);
  }
};

// The default mode's Pack (on this thread or across a pool) and Verify (of what the last Pack or
// PackBest made, with the ring cleared) are PackerCore's.
template <typename Memory>
class Packer : public PackerCore<Generation, Memory> {
 public:
  // Has what a mode needs (with `best` the smallest-stream mode, else the default one) and the
  // check, now where it did not yet. False: the memory could not be had, and neither the mode nor
  // Verify may run. A WholeMemory packer is always ready.
  bool Ready(bool best) {
    return (best ? this->memory_.Best() != nullptr : this->memory_.Finder() != nullptr) &&
           this->memory_.Check() != nullptr;
  }

  // The smallest stream of `in` into `out`.
  CodeResult PackBest(std::span<const uint8_t> in, std::span<uint8_t> out) {
    this->split_ = nullptr;
    return second_generation::PackBest(*this->memory_.Best(), in, out);
  }
};

}  // namespace mes::second_generation
