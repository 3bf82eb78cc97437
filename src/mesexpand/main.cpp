#include <memory>

#include "frame/run_tool.h"
#include "mesexpand/unpack_buffer.h"

namespace {

class MesexpandCoder final : public mes::Coder {
 public:
  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    return mes::mesexpand::UnpackBuffer(state_, in, out);
  }
  // What the decode just done saw; IsSelfContained tells the same from the stream alone.
  bool SelfContained(std::span<const uint8_t> /*in*/) override { return !state_.read_ring; }

  std::unique_ptr<mes::Coder> Fork() override { return std::make_unique<MesexpandCoder>(); }
  // The ring carries over: a stream may copy what the scripts before it left.
  Carry carry() const override { return Carry::kResults; }
  void StartFrom(const mes::HistoryRing& ring) override { state_.ring = ring; }

 private:
  mes::mesexpand::UnpackerState state_;
};

// Global like the packers' coders: the ring carries over from file to file.
MesexpandCoder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMesexpandSettings, argc, argv, coder);
}
