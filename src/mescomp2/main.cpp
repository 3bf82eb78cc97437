#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "frame/run_tool.h"
#include "mescomp2/best_packer.h"
#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "mescomp2/split_packer.h"
#include "mesexpand/unpack_check.h"
#include "threads/worker_pool.h"

namespace {

using mes::mescomp2::FastMatchFinder;
using mes::mescomp2::SplitPackerState;

// The finder of the files that are not split: 1.6 MB that start as zero bytes, constant-
// initialised so that they stay zero pages until a file is packed (a constructor run at start
// would write them all).
constinit FastMatchFinder unsplit_finder;

// Memory that starts as zero bytes and is had as zero pages (calloc), so that a worker touches
// only what its files need; every member of these states starts as zero bytes.
struct FreeZeroed {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename State>
std::unique_ptr<State, FreeZeroed> ZeroedState() {
  void* memory = std::calloc(1, sizeof(State));
  if (memory == nullptr) throw std::bad_alloc();
  return std::unique_ptr<State, FreeZeroed>(static_cast<State*>(memory));
}

class Mescomp2Coder final : public mes::Coder {
 public:
  // The program's coder: the constant-initialised finder, and the run's pool for split files.
  Mescomp2Coder() : finder_(&unsplit_finder) {}
  ~Mescomp2Coder() override { std::free(split_); }

  void Configure(const mes::CoderOptions& options) override {
    best_ = options.best;
    pool_ = options.pool;
    // Before the workers' coders take the memory there is.
    if (best_ && pool_ == nullptr) Best();
  }

  // A worker's coder: the state of its mode had now (zero pages until it packs), so that a
  // coder that cannot have it is not made, and no pool.
  std::unique_ptr<mes::Coder> Fork() override {
    auto fork = std::make_unique<Mescomp2Coder>(
        best_ ? std::unique_ptr<FastMatchFinder, FreeZeroed>() : ZeroedState<FastMatchFinder>());
    fork->best_ = best_;
    if (best_) fork->Best();
    return fork;
  }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    split_used_ = false;
    if (best_) return mes::mescomp2::PackBest(Best(), in, out);
    // Only a file that can be split, on more than one thread, needs the parts' state.
    if (in.size() <= mes::kRingSize || in.size() > FastMatchFinder::kCapacity || pool_ == nullptr ||
        pool_->parts() == 1 || Split() == nullptr) {
      return mes::mescomp2::PackBuffer(state_, *finder_, in, out);
    }
    split_used_ = true;
    return mes::mescomp2::PackSplit(state_, *split_, *pool_, in, out);
  }

  // The streams are self-contained: each must unpack right as the first file of any run.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    // Where the file was not split (no joins), this is the whole decode.
    if (!check_) check_.emplace(mes::mesexpand::CheckRing::kClearedPerFile);
    const std::span<const mes::StreamPoint> joins =
        split_used_ ? std::span<const mes::StreamPoint>(split_->points.data(), split_->links)
                    : std::span<const mes::StreamPoint>();
    if (pool_ == nullptr) return check_->Verify(in, out);
    return check_->VerifyInParts(in, out, joins, *pool_);
  }

  explicit Mescomp2Coder(std::unique_ptr<FastMatchFinder, FreeZeroed> finder)
      : own_finder_(std::move(finder)), finder_(own_finder_.get()) {}

 private:
  // The --best packer's state (about 4 MB), had at its first file.
  mes::mescomp2::BestPackerState& Best() {
    if (best_state_ == nullptr) best_state_ = ZeroedState<mes::mescomp2::BestPackerState>();
    return *best_state_;
  }

  // The parts of a split file: about 24 MB of tables, token lists and staging bytes for 12 parts,
  // made at the first file that is split. Every member starts as zero bytes, so the state is had
  // as zero pages (calloc), of which a file touches only what its size needs. Where the memory
  // cannot be had, every file is packed on one thread: the same bytes.
  SplitPackerState* Split() {
    if (split_ == nullptr && !no_split_) {
      split_ = static_cast<SplitPackerState*>(std::calloc(1, sizeof(SplitPackerState)));
      no_split_ = split_ == nullptr;
    }
    return split_;
  }

  bool best_ = false;
  bool split_used_ = false;
  bool no_split_ = false;
  mes::mescomp2::PackerState state_;
  std::unique_ptr<FastMatchFinder, FreeZeroed> own_finder_;
  FastMatchFinder* finder_;
  SplitPackerState* split_ = nullptr;
  mes::WorkerPool* pool_ = nullptr;
  std::unique_ptr<mes::mescomp2::BestPackerState, FreeZeroed> best_state_;
  // Made at the first file, so that a start does not clear the scratch outputs' pages.
  std::optional<mes::mesexpand::UnpackCheck> check_;
};

// Global, not on the stack: the check's scratch outputs take about 1.4 MB.
Mescomp2Coder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescomp2Settings, argc, argv, coder);
}
