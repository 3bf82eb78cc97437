// The packers as they would be with the plain reference scans in place of the fast match finders:
// the same frame, settings and packing loops, so that a whole-process timing against the real
// programs measures the finders and nothing else. Built twice: MES_GENERATION 2 gives
// mescomp2_reference, MES_GENERATION 1 gives mescomp_reference. Used by large_files.sh.
#include "frame/run_tool.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/first_generation/reference_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_match_finder.h"

#ifndef MES_GENERATION
#error "MES_GENERATION must be 1 or 2"
#endif

namespace {

#if MES_GENERATION == 2
namespace generation = mes::second_generation;
const mes::ToolSettings& kSettings = mes::kMescomp2Settings;
#else
namespace generation = mes::first_generation;
const mes::ToolSettings& kSettings = mes::kMescompSettings;
#endif

class ReferenceCoder final : public mes::Coder {
 public:
  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    return generation::PackBuffer(state_, finder_, in, out);
  }

 private:
  generation::PackerState state_;
  generation::ReferenceMatchFinder finder_;
};

ReferenceCoder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(kSettings, argc, argv, coder);
}
