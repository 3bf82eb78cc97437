#include <optional>

#include "frame/run_tool.h"
#include "frame/worker_pool.h"
#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/unpack/unpack_check.h"
#include "mescomp/split_packer.h"

namespace {

// The parts of a split file, in constant-initialised storage of their own: about 4.3 MB of
// tables, token lists and staging bytes for 12 parts, of which a file touches only what its size
// needs and no page is touched before a file is split. Every member starts as zero bytes: one
// non-zero default would put the whole 4.3 MB into .data, into the program's file (the program_data
// tests check that it stays small).
constinit mes::mescomp::SplitPackerState split;

class MescompCoder final : public mes::Coder {
 public:
  void Configure(const mes::CoderOptions& options) override { pool_.Limit(options.processors); }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    if (!finder_) finder_.emplace();
    return mes::mescomp::PackSplit(state_, *finder_, split, pool_, pool_.parts(), in, out);
  }

  // A stream may copy what the earlier files of the run left in the ring, so the check's ring
  // follows the packer's from file to file, as an unpacker run over the same files in the same
  // order does.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    // Where the file was not split (no joins), this is the whole decode.
    if (!check_) check_.emplace(mes::mesexpand::CheckRing::kCarriedOver);
    return check_->VerifyInParts(in, out, std::span(split.points.data(), split.links), pool_);
  }

 private:
  mes::mescomp::PackerState state_;
  // Made at the first file: the index of the all-zero ring (its lists' heads are not zero) and
  // the check's scratch outputs, so that a start touches none of their pages.
  std::optional<mes::mescomp::FastMatchFinder> finder_;
  mes::WorkerPool pool_{mes::WorkerPool::kMaxParts};
  std::optional<mes::mesexpand::UnpackCheck> check_;
};

// Global, not on the stack: the pair index, the ring mirror and the check's scratch outputs take
// about 1.5 MB.
MescompCoder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescompSettings, argc, argv, coder);
}
