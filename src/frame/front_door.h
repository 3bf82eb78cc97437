// The front door of a tool: the command line read, and what is answered there before any run:
// help, the version, and the refusal of an unknown option or of one without its value, each
// with exit code 0 or 1 as its lines reached the console. Every other command line is a run
// (BatchDriver). When the console window was made for the program alone (Windows, started from
// Explorer), the door closes with "Press Enter to close this window." and waits for Enter, so
// that the lines can be read; the platform tells only what the console is.
//
// The usage text is a table of lines, each shown to the tools that it concerns (those that
// take masks, those that take whole folders, --best, --list), with the tool's name, default
// mask and output extension filled in.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/batch_driver.h"
#include "frame/platform.h"
#include "frame/tool_settings.h"

namespace mes {

// The usage text of a tool, a line each, without line ends.
std::vector<std::string> UsageLines(const ToolSettings& settings);

// Runs the tool over `args`, the command-line arguments after the program's name, and returns
// the exit code; `module` is the program's file name for the failure report, `make_coder` makes
// the coders of a run's other threads. Every console line has been written out (or refused)
// when it returns.
int RunCommand(const ToolSettings& settings, std::string_view module, Platform& platform,
               Coder& coder, FrameBuffers& buffers, std::span<const std::string_view> args,
               CoderMaker make_coder = nullptr);

}  // namespace mes
