// BatchDriver: the frame that each tool runs from start to end.
//
// Banner, masks, then one pass over the matching files: open and read the input whole, derive the
// output name, create the output, announce it with a "Processing " line, let the coder turn the
// input buffer into the output buffer, write the result in one piece, close. The first failed
// file or console operation ends the run with the failure report and exit code 1; outputs that
// were finished before it stay complete, and a file that failed never leaves a half-written
// output behind: results reach their names only by the platform's atomic replace.
//
// What differs between the tools is in ToolSettings; the buffers are fixed and owned by the
// caller for the whole run, and the coder keeps its own state (its HistoryRing) across files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/platform.h"
#include "common/stream.h"
#include "common/tool_settings.h"

namespace mes {

class Coder {
 public:
  virtual ~Coder() = default;
  // Codes `in` into `out` from index 0. Never stores past `out`.
  virtual CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
};

struct FrameBuffers {
  std::array<uint8_t, kFrameBufferSize> input{};
  std::array<uint8_t, kFrameBufferSize> output{};
};

// Runs one tool. `args` are the command-line arguments after the program's name; `module` is the
// program's file name for the failure report. Returns the exit code.
int RunBatch(const ToolSettings& settings, std::string_view module,
             std::span<const std::string_view> args, Platform& platform, Coder& coder,
             FrameBuffers& buffers);

// The program's entry on this platform: the real file system and console.
int RunTool(const ToolSettings& settings, int argc, char** argv, Coder& coder);

}  // namespace mes
