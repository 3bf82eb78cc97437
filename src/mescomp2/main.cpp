#include <cstdlib>
#include <optional>
#include <span>

#include "frame/run_tool.h"
#include "frame/worker_pool.h"
#include "mescomp2/best_packer.h"
#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "mescomp2/split_packer.h"
#include "mesexpand/unpack_check.h"

namespace {

using mes::mescomp2::FastMatchFinder;
using mes::mescomp2::SplitPackerState;

// The finder of the files that are not split: 1.6 MB that start as zero bytes, constant-
// initialised so that they stay zero pages until a file is packed (a constructor run at start
// would write them all).
constinit FastMatchFinder unsplit_finder;

class Mescomp2Coder final : public mes::Coder {
 public:
  ~Mescomp2Coder() override { std::free(split_); }

  void Configure(const mes::CoderOptions& options) override {
    best_ = options.best;
    pool_.Limit(options.processors);
  }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    split_used_ = false;
    if (best_) return mes::mescomp2::PackBest(best_state_, in, out);
    // Only a file that can be split, on more than one thread, needs the parts' state.
    if (in.size() <= mes::kRingSize || in.size() > FastMatchFinder::kCapacity ||
        pool_.parts() == 1 || Split() == nullptr) {
      return mes::mescomp2::PackBuffer(state_, unsplit_finder, in, out);
    }
    split_used_ = true;
    return mes::mescomp2::PackSplit(state_, *split_, pool_, pool_.parts(), in, out);
  }

  // The streams are self-contained: each must unpack right as the first file of any run.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    // Where the file was not split (no joins), this is the whole decode.
    if (!check_) check_.emplace(mes::mesexpand::CheckRing::kClearedPerFile);
    const std::span<const mes::StreamPoint> joins =
        split_used_ ? std::span<const mes::StreamPoint>(split_->points.data(), split_->links)
                    : std::span<const mes::StreamPoint>();
    return check_->VerifyInParts(in, out, joins, pool_);
  }

 private:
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
  SplitPackerState* split_ = nullptr;
  mes::WorkerPool pool_{mes::WorkerPool::kMaxParts};
  mes::mescomp2::BestPackerState best_state_;
  // Made at the first file, so that a start does not clear the scratch outputs' pages.
  std::optional<mes::mesexpand::UnpackCheck> check_;
};

// Global, not on the stack: the --best finder's index and the check's scratch outputs take about
// 4 MB.
Mescomp2Coder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescomp2Settings, argc, argv, coder);
}
