// PackerCoder: the Coder over one of the library's packers, as the packing programs run it.
//
// With a pool (a run on the program's thread alone) the packer may split a file's parse across
// it; without one (a worker's coder, or a run on several threads before the workers' coders are
// made) it packs on its thread, and it has the state of its mode at once: the state that a run
// on several threads takes for each worker is had before the next one is made, so that the run
// has as many workers as the memory holds. Otherwise the state is had at its first use, as the
// packer's memory policy gives it (the programs: zero pages, so that what a mode never touches
// costs nothing). A packer that cannot have its state throws std::bad_alloc.
//
// What differs between the generations is what their packers offer: --best (Ready(bool) and
// PackBest, second generation) and a ring that carries over (StartFrom, first generation).
#pragma once

#include <cstdint>
#include <new>
#include <span>

#include "frame/coder.h"
#include "lib/stream/history_ring.h"
#include "threads/worker_pool.h"

namespace mes {

template <typename Packer>
class PackerCoder final : public Coder {
 public:
  void Configure(const CoderOptions& options) override {
    best_ = options.best;
    pool_ = options.pool;
    if (pool_ == nullptr) Ready();
  }

  void StartFrom(const HistoryRing& ring) override {
    if constexpr (kCarriesRing) {
      Ready();
      packer_.StartFrom(ring);
    }
  }

  CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    Ready();
    if constexpr (kTakesBest) {
      if (best_) return packer_.PackBest(in, out);
    }
    return packer_.Pack(in, out, pool_);
  }

  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    return packer_.Verify(in, out, pool_);
  }

 private:
  static constexpr bool kTakesBest = requires(Packer & packer) { packer.Ready(true); };
  static constexpr bool kCarriesRing = requires(Packer & packer, const HistoryRing& ring) {
    packer.StartFrom(ring);
  };

  void Ready() {
    bool ready = false;
    if constexpr (kTakesBest) {
      ready = packer_.Ready(best_);
    } else {
      ready = packer_.Ready();
    }
    if (!ready) throw std::bad_alloc();
  }

  bool best_ = false;
  WorkerPool* pool_ = nullptr;
  Packer packer_;
};

}  // namespace mes
