#include <memory>

#include "frame/run_tool.h"
#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/unpack/unpack_check.h"
#include "mescomp/split_packer.h"
#include "threads/worker_pool.h"

namespace {

// The parts of a split file, in constant-initialised storage of their own: about 4.3 MB of
// tables, token lists and staging bytes for 12 parts, of which a file touches only what its size
// needs and no page is touched before a file is split. Every member starts as zero bytes: one
// non-zero default would put the whole 4.3 MB into .data, into the program's file (the program_data
// tests check that it stays small).
constinit mes::mescomp::SplitPackerState split;

class MescompCoder final : public mes::Coder {
 public:
  void Configure(const mes::CoderOptions& options) override {
    pool_ = options.pool;
    // A run on several threads has this coder's state before the workers' coders take the
    // memory there is.
    if (pool_ == nullptr && !finder_) {
      finder_ = std::make_unique<mes::mescomp::FastMatchFinder>();
      Check();
    }
  }

  // A worker's coder packs its files whole on its own thread; the split state is the program's.
  // Its index and check are had now: a coder that cannot have them is not made.
  std::unique_ptr<mes::Coder> Fork() override {
    auto fork = std::make_unique<MescompCoder>();
    fork->finder_ = std::make_unique<mes::mescomp::FastMatchFinder>();
    fork->Check();
    return fork;
  }

  // The ring carries over: a file's stream may copy what the inputs before it left.
  Carry carry() const override { return Carry::kInputs; }
  void StartFrom(const mes::HistoryRing& ring) override {
    state_.ring = ring;
    Check().StartFrom(ring);
  }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    if (!finder_) finder_ = std::make_unique<mes::mescomp::FastMatchFinder>();
    if (pool_ == nullptr) {
      split_used_ = false;
      return mes::mescomp::PackBuffer(state_, *finder_, in, out);
    }
    split_used_ = true;
    return mes::mescomp::PackSplit(state_, *finder_, split, *pool_, in, out);
  }

  // A stream may copy what the earlier files of the run left in the ring, so the check's ring
  // follows the packer's from file to file, as an unpacker run over the same files in the same
  // order does.
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    // Where the file was not split (no joins), this is the whole decode.
    if (!split_used_) return Check().Verify(in, out);
    return Check().VerifyInParts(in, out, std::span(split.points.data(), split.links), *pool_);
  }

 private:
  mes::mesexpand::UnpackCheck& Check() {
    if (!check_)
      check_ =
          std::make_unique<mes::mesexpand::UnpackCheck>(mes::mesexpand::CheckRing::kCarriedOver);
    return *check_;
  }

  mes::mescomp::PackerState state_;
  // Made at the first file: the index of the all-zero ring (its lists' heads are not zero) and
  // the check's scratch outputs, so that a start touches none of their pages.
  std::unique_ptr<mes::mescomp::FastMatchFinder> finder_;
  mes::WorkerPool* pool_ = nullptr;
  bool split_used_ = false;
  std::unique_ptr<mes::mesexpand::UnpackCheck> check_;
};

// Global like the other programs' coders: the pair index and the check's scratch outputs (about
// 1.5 MB) are had from the heap at the first file.
MescompCoder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescompSettings, argc, argv, coder);
}
