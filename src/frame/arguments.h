// The command line of a tool: options and masks.
//
// An argument that begins with "-" is an option, "--" ends the options, and every other non-empty
// argument is a mask (so "./-x.scr", or "--" before it, names a file that begins with "-"). Empty
// arguments count as none. The options are "--help" and "-h", "--version", "-o DIR" (also
// "--output-dir DIR" and "--output-dir=DIR", whose DIR is the next argument whatever it is; the
// last one counts), "--best" for the tools that take it, "--list" or "-l" for the tool that
// takes it and "--keep-order" for the tools that read masks; where the settings say so (the Windows
// programs), "/?" before "--" is help too. The first of help, version, an unknown option or an
// option without its value decides the run, as it stands on the command line; nothing after it is
// looked at.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "frame/tool_settings.h"

namespace mes {

class WorkerPool;

// What the coder is told once, before the first file.
struct CoderOptions {
  bool best = false;  // the smallest stream instead of the default mode's exact bytes
  // The processors the run may use (the platform's count, not an option): a packer splits a
  // file into at most that many parts.
  uint32_t processors = 1;
  // The run's pool, on which a coder may split one file's work; null: it codes on the calling
  // thread alone (the run's threads are busy with other files).
  WorkerPool* pool = nullptr;
};

struct Arguments {
  enum class Action { kRun, kHelp, kVersion, kUnknownOption, kMissingValue };
  Action action = Action::kRun;
  // For kUnknownOption, and for kMissingValue the option whose value is missing or empty, as
  // written.
  std::string_view unknown_option;
  CoderOptions coder;
  std::optional<std::string_view> output_directory;  // -o DIR: every output goes there
  bool list = false;                                 // --list: a listing, no outputs
  bool keep_order = false;  // --keep-order: the files in the order of the masks, one ring
  std::vector<std::string_view> masks;  // in the order given
};

Arguments ParseArguments(std::span<const std::string_view> args, const ToolSettings& settings);

}  // namespace mes
