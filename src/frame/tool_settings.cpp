#include "frame/tool_settings.h"

namespace mes {

// Six blanks stand between "Quilmora" and "KEB".
constexpr std::string_view kPackerBanner = "MES crypt packer for Quilmora      KEB";
constexpr std::string_view kUnpackerBanner = "MES crypt unpacker for Quilmora      KEB";

const ToolSettings kMescomp2Settings{
    .name = "mescomp2",
    .banner = kPackerBanner,
    .default_mask = "*.scr",
    .takes_best = true,
    .output_extension = "mes",
    .coder_verb = "packs",
    .input_capacity = kScriptLimit,
    .output_capacity = kPackedLimit,
};

// 16-bit coding position and output count: 65535 bytes on both sides.
const ToolSettings kMescompSettings{
    .name = "mescomp",
    .banner = kPackerBanner,
    .default_mask = "*.scr",
    .whole_folders = true,
    .carry = Carry::kInputs,
    .output_extension = "mes",
    .coder_verb = "packs",
    .input_capacity = kFirstGenerationLimit,
    .output_capacity = kFirstGenerationLimit,
};

// The input holds every MES file a packer can write; the output every script file a packer reads.
const ToolSettings kMesexpandSettings{
    .name = "mesexpand",
    .banner = kUnpackerBanner,
    .default_mask = "*.mes",
    .carry = Carry::kResults,
    .takes_list = true,
    .output_extension = "scr",
    .coder_verb = "unpacks",
    .input_capacity = kPackedLimit,
    .output_capacity = kScriptLimit,
};

}  // namespace mes
