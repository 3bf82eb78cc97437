#include "frame/run_tool.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frame/failure_report.h"
#include "frame/front_door.h"
#include "frame/platform.h"

namespace mes {

int RunTool(const ToolSettings& settings, int argc, char** argv, Coder& coder,
            CoderMaker make_coder) {
  Platform& platform = SystemPlatform();
  static FrameBuffers buffers;
  // Made before the run: once memory has run out, no report can be made.
  std::string out_of_memory;
  try {
    out_of_memory = FailureReport(settings.name, CheckSite::kOutOfMemory, "Out of memory");
    const CommandLine command_line = ReadCommandLine(argc, argv, settings.name);
    out_of_memory = FailureReport(command_line.module, CheckSite::kOutOfMemory, "Out of memory");
    const std::vector<std::string_view> args(command_line.args.begin(), command_line.args.end());
    return RunCommand(settings, command_line.module, platform, coder, buffers, args, make_coder);
  } catch (const std::bad_alloc&) {
    // The run is over, and its temporary output went with it. The lines before the report are
    // out, or kept back to be flushed with it.
    try {
      platform.WriteConsole(out_of_memory);
    } catch (const std::bad_alloc&) {
    }
    platform.FlushConsole();
    return 1;
  }
}

}  // namespace mes
