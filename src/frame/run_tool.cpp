#include "frame/run_tool.h"

#include <string>
#include <string_view>
#include <vector>

#include "frame/platform.h"

namespace mes {

int RunTool(const ToolSettings& settings, int argc, char** argv, Coder& coder) {
  Platform& platform = SystemPlatform();
  const CommandLine command_line = ReadCommandLine(argc, argv, settings.name);
  const std::vector<std::string_view> args(command_line.args.begin(), command_line.args.end());
  static FrameBuffers buffers;
  return BatchDriver(settings, command_line.module, platform, coder, buffers).Run(args);
}

}  // namespace mes
