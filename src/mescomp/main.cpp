// mescomp: every script file of each folder packed into a first-generation MES file beside it,
// the folder's files in one order with the ring carried from file to file (Carry::kInputs: a
// file's stream may copy what the inputs before it left), by the library's packer; a run on
// several threads gives each worker a coder of its own, with its index and check had at once.
#include "frame/coder.h"
#include "frame/packer_coder.h"
#include "frame/run_tool.h"
#include "frame/tool_settings.h"
#include "lib/first_generation/packer.h"

namespace {

using MescompCoder =
    mes::PackerCoder<mes::first_generation::Packer<mes::first_generation::ZeroPageMemory>>;

// Global like the other programs' coders: its states are had when first needed. Never destroyed:
// the system takes its memory back at the exit at no cost.
MescompCoder& coder = *new MescompCoder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMescompSettings, argc, argv, coder, mes::MakeCoder<MescompCoder>);
}
