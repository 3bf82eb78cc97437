// The one table of what differs between the three tools; the frame itself is the same for all.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/stream/format.h"

namespace mes {

// Windows programs take "/?" for help; elsewhere it is a mask (a path) like any other.
#ifdef _WIN32
inline constexpr bool kSlashQuestionMarkIsHelp = true;
#else
inline constexpr bool kSlashQuestionMarkIsHelp = false;
#endif

// What the coding of a file takes from the files before it in the run: nothing, the ring that
// their inputs left (a packer's ring holds what it read), or the ring that their results left
// (an unpacker's ring holds what it wrote; the coder's SelfContained tells which files need it).
enum class Carry : uint8_t { kNothing, kInputs, kResults };

struct ToolSettings {
  std::string_view name;          // the program, for usage text and the failure report
  std::string_view banner;        // first console line
  std::string_view default_mask;  // used when the command line names no mask, and in a folder
  // Every argument stands for the whole folder that it names or that holds it: the coder's files
  // lean on the files before them in their folder.
  bool whole_folders = false;
  Carry carry = Carry::kNothing;
  bool takes_best = false;  // the --best option (the smallest stream) is known
  bool takes_list = false;  // the --list option (a listing of the inputs) is known
  bool slash_question_mark_help = kSlashQuestionMarkIsHelp;  // "/?" is "--help"
  std::string_view output_extension;
  std::string_view coder_verb;   // "packs" or "unpacks", for the report of an oversized result
  uint32_t input_capacity = 0;   // largest file accepted, inclusive
  uint32_t output_capacity = 0;  // largest result written, inclusive
};

extern const ToolSettings kMescomp2Settings;
extern const ToolSettings kMescompSettings;
extern const ToolSettings kMesexpandSettings;

// The frame's buffers are sized for the largest of the tools: a script file.
inline constexpr uint32_t kFrameBufferSize = kScriptLimit;
static_assert(kFrameBufferSize >= kScriptLimit && kFrameBufferSize >= kPackedLimit &&
                  kFrameBufferSize >= kFirstGenerationLimit,
              "every tool's input and output fit the frame's buffers");

}  // namespace mes
