#include <memory>
#include <new>
#include <span>

#include "frame/run_tool.h"
#include "lib/first_generation/packer.h"
#include "threads/worker_pool.h"

namespace {

class MescompCoder final : public mes::Coder {
 public:
  void Configure(const mes::CoderOptions& options) override {
    pool_ = options.pool;
    // A run on several threads: before the workers' coders take the memory there is.
    if (pool_ == nullptr) Ready();
  }
  void StartFrom(const mes::HistoryRing& ring) override {
    Ready();
    packer_.StartFrom(ring);
  }

  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    Ready();
    return packer_.Pack(in, out, pool_);
  }
  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    return packer_.Verify(in, out, pool_);
  }

 private:
  void Ready() {
    if (!packer_.Ready()) throw std::bad_alloc();
  }

  mes::WorkerPool* pool_ = nullptr;
  mes::first_generation::Packer<mes::first_generation::ZeroPageMemory> packer_;
};

// Global like the other programs' coders; its states are had when first needed.
// Never destroyed: the system takes its memory back at the exit at no cost.
MescompCoder& coder = *new MescompCoder;

// A worker's coder packs its files whole on its own thread (no pool), with its index and check
// had now: one that cannot have them is not made. The ring carries over (Carry::kInputs): a
// file's stream may copy what the inputs before it left.
std::unique_ptr<mes::Coder> MakeCoder(const mes::CoderOptions& options) {
  auto made = std::make_unique<MescompCoder>();
  made->Configure(options);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescompSettings, argc, argv, coder, MakeCoder);
}
