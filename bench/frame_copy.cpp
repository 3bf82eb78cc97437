// The frame alone, for the batch benchmark: the tools' frame (listing, order, reads, atomic
// outputs, console lines) with a coder that only copies its input. Turns every "*.scr" file that
// a mask matches into a ".mes" file of the same bytes.
#include <cstring>

#include "frame/run_tool.h"

namespace {

class CopyCoder final : public mes::Coder {
 public:
  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    if (in.size() > out.size()) return {.count = 0, .overflow = true};
    std::memcpy(out.data(), in.data(), in.size());
    return {.count = static_cast<uint32_t>(in.size())};
  }
};

CopyCoder coder;

const mes::ToolSettings kFrameCopySettings{
    .name = "frame_copy",
    .banner = "MES crypt packer for Quilmora      KEB",
    .default_mask = "*.scr",
    .output_extension = "mes",
    .coder_verb = "copies",
    .input_capacity = mes::kScriptLimit,
    .output_capacity = mes::kScriptLimit,
};

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(kFrameCopySettings, argc, argv, coder);
}
