#include <memory>
#include <new>
#include <span>

#include "frame/run_tool.h"
#include "lib/second_generation/packer.h"
#include "threads/worker_pool.h"

namespace {

class Mescomp2Coder final : public mes::Coder {
 public:
  void Configure(const mes::CoderOptions& options) override {
    best_ = options.best;
    pool_ = options.pool;
    // A run on several threads: before the workers' coders take the memory there is.
    if (pool_ == nullptr) Ready();
  }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    Ready();
    return best_ ? packer_.PackBest(in, out) : packer_.Pack(in, out, pool_);
  }
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    return packer_.Verify(in, out, pool_);
  }

 private:
  void Ready() {
    if (!packer_.Ready(best_)) throw std::bad_alloc();
  }

  bool best_ = false;
  mes::WorkerPool* pool_ = nullptr;
  mes::second_generation::Packer<mes::second_generation::ZeroPageMemory> packer_;
};

// Global like the other programs' coders; its states are had as zero pages when first needed.
// Never destroyed: the system takes its memory back at the exit at no cost, where giving back the
// split state's pages one by one took a tenth of a one-file run.
Mescomp2Coder& coder = *new Mescomp2Coder;

// A worker's coder, with the state of its mode had now (no pool): one that cannot have it is not
// made.
std::unique_ptr<mes::Coder> MakeCoder(const mes::CoderOptions& options) {
  auto made = std::make_unique<Mescomp2Coder>();
  made->Configure(options);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescomp2Settings, argc, argv, coder, MakeCoder);
}
