// mescomp2: every script file that a mask matches packed into a second-generation MES file
// beside it, by the library's packer (its large states had as zero pages when first needed); a
// run on several threads gives each worker a coder of its own.
#include "frame/coder.h"
#include "frame/packer_coder.h"
#include "frame/run_tool.h"
#include "frame/tool_settings.h"
#include "lib/second_generation/packer.h"

namespace {

using Mescomp2Coder =
    mes::PackerCoder<mes::second_generation::Packer<mes::second_generation::ZeroPageMemory>>;

// Global like the other programs' coders: its states are had when first needed. Never destroyed:
// the system takes its memory back at the exit at no cost, where giving back the split state's
// pages one by one took a tenth of a one-file run.
Mescomp2Coder& coder = *new Mescomp2Coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescomp2Settings, argc, argv, coder, mes::MakeCoder<Mescomp2Coder>);
}
