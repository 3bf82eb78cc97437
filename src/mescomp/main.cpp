#include "frame/run_tool.h"
#include "mescomp/fast_match_finder.h"
#include "mescomp/pack_buffer.h"

namespace {

class MescompCoder final : public mes::Coder {
 public:
  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    return mes::mescomp::PackBuffer(state_, finder_, in, out);
  }

 private:
  mes::mescomp::PackerState state_;
  mes::mescomp::FastMatchFinder finder_;
};

// Global, not on the stack: the pair index and ring mirror take about 150 KB.
MescompCoder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescompSettings, argc, argv, coder);
}
