#include <optional>

#include "frame/run_tool.h"
#include "frame/worker_pool.h"
#include "mescomp2/best_packer.h"
#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "mescomp2/split_packer.h"
#include "mesexpand/unpack_check.h"

namespace {

// The parts of a split file, in constant-initialised storage of their own: about 24 MB of
// tables, token lists and staging bytes for 12 parts, of which a file touches only what its size
// needs and no page is touched before a file is split. Every member starts as zero bytes: one
// non-zero default would put the whole 24 MB into .data, into the program's file (the program_data
// tests check that it stays small).
constinit mes::mescomp2::SplitPackerState split;

class Mescomp2Coder final : public mes::Coder {
 public:
  void Configure(const mes::CoderOptions& options) override {
    best_ = options.best;
    pool_.Limit(options.processors);
  }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    if (best_) return mes::mescomp2::PackBest(best_state_, in, out);
    return mes::mescomp2::PackSplit(state_, split, pool_, pool_.parts(), in, out);
  }

  // The streams are self-contained: each must unpack right as the first file of any run.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    // Where the file was not split (no joins), this is the whole decode.
    if (!check_) check_.emplace(mes::mesexpand::CheckRing::kClearedPerFile);
    return check_->VerifyInParts(in, out, std::span(split.points.data(), split.links), pool_);
  }

 private:
  bool best_ = false;
  mes::mescomp2::PackerState state_;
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
