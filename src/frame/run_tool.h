// The program's entry: the batch frame over this build's platform, its real file system and
// console.
#pragma once

#include "frame/batch_driver.h"
#include "frame/tool_settings.h"

namespace mes {

// Runs the tool with the process's command line and returns the exit code.
// `make_coder` makes the coders of the run's other threads.
int RunTool(const ToolSettings& settings, int argc, char** argv, Coder& coder,
            CoderMaker make_coder = nullptr);

}  // namespace mes
