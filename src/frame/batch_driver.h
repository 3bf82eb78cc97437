// BatchDriver: the frame that each tool runs from start to end.
//
// Banner, masks, then one pass over the matching files: open and read the input whole, derive the
// output name, create the output, announce it with a "Processing " line, let the coder turn the
// input buffer into the output buffer, let the coder check its result, write the result in one
// piece, close. The first failed file or console operation, or a result that fails the coder's
// check, ends the run with the failure report and exit code 1; outputs that were finished before
// it stay complete, and a file that failed never leaves a half-written output behind: results
// reach their names only by the platform's atomic replace.
//
// With an output directory (-o DIR) every output goes there under the name it would have had
// beside its input; DIR must be an existing directory, and no two matches may write one name in
// it. A listing (--list) takes the same list and reads and codes every file as a run does, in the
// same order, but writes nothing: one line per file and a line of totals (listing_table.h).
//
// What differs between the tools is in ToolSettings; the buffers are fixed and owned by the
// caller for the whole run, and the coder keeps its own state (its HistoryRing) across files.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "frame/arguments.h"
#include "frame/failure_report.h"
#include "frame/file_search.h"
#include "frame/platform.h"
#include "frame/tool_settings.h"
#include "stream/format.h"

namespace mes {

class Coder {
 public:
  virtual ~Coder() = default;
  // Codes `in` into `out` from index 0. Never stores past `out`.
  virtual CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
  // The options of the command line, given once before the first file.
  virtual void Configure(const CoderOptions& /*options*/) {}
  // Called once after every Code whose result fits, before anything is written: false when `out`,
  // what Code just made of `in`, is not to be written. The packers unpack `out` and compare.
  virtual bool Verify(std::span<const uint8_t> /*in*/, std::span<const uint8_t> /*out*/) {
    return true;
  }
  // For a listing: whether `in`, which Code has just turned into its result, made it from its
  // own bytes alone, so that it gives the same result after any files (an unpacker: no match
  // copies from the ring that the files before it left).
  virtual bool SelfContained(std::span<const uint8_t> /*in*/) { return true; }
};

// The buffers of a run, fixed and owned by the program (about 205 KB, so kept out of the stack).
struct FrameBuffers {
  std::array<uint8_t, kFrameBufferSize> input{};
  std::array<uint8_t, kFrameBufferSize> output{};
};

// One match of the run's list, as ProcessFile takes it.
struct FileMatch {
  std::string_view directory;  // the mask's directory part as written, "" or ending in a separator
  std::string_view name;       // the bare name
  uint64_t size = 0;           // length when the search saw it
};

class BatchDriver {
 public:
  // `module` is the program's file name for the failure report.
  BatchDriver(const ToolSettings& settings, std::string_view module, Platform& platform,
              Coder& coder, FrameBuffers& buffers)
      : settings_(settings),
        module_(module),
        platform_(platform),
        coder_(coder),
        buffers_(buffers),
        search_(platform) {}

  // Runs the tool over `args`, the command-line arguments after the program's name. Returns the
  // exit code.
  // Every console line has been written out (or refused) when it returns.
  int Run(std::span<const std::string_view> args);

 private:
  int RunBatch(const Arguments& arguments);
  // Fails the run unless `directory` is an existing directory, and takes it as the run's output
  // directory.
  int UseOutputDirectory(std::string_view directory);
  // Fails the run when two matches would write one name in the output directory.
  int CheckOutputCollisions(const FileList& files);
  int ListFiles(const FileList& files);
  int ProcessFile(const FileMatch& file);
  // Opens the input of `file` at `path` and reads it whole into the input buffer, with the
  // checks of a run; `size` is its length then.
  int ReadInput(const FileMatch& file, const std::string& path, std::unique_ptr<Input>& input,
                uint64_t& size);
  // Where the output of `file` goes: beside it, or in the output directory.
  std::string OutputPath(const FileMatch& file) const;
  // Puts the output in place of `path` once the input is known to be unchanged; the input is
  // closed first (Windows cannot replace a file that is open, and an input may be its own
  // output), and a refused close is reported after the output is in place.
  int Commit(Input& input, uint64_t size, Output& output, const std::string& path,
             const OutputTarget& target, int& close_error);
  // The message for a result that does not fit.
  std::string OversizeMessage(const std::string& input_path) const;
  // The message for a refused read or commit: one that names the input when it changed size.
  std::string InputMessage(const std::string& input_path, int error) const;
  int Usage();
  // The refusal of an unknown option, or of one without its value, and the usage text.
  int UnknownOption(std::string_view option, Arguments::Action action);
  bool WriteLine(std::string_view text);
  // Fail, after the temporary output of the file is removed.
  int Fail(CheckSite site, std::string_view message);

  const ToolSettings& settings_;
  std::string_view module_;
  Platform& platform_;
  Coder& coder_;
  FrameBuffers& buffers_;
  FileSearch search_;
  uint32_t temporary_counter_ = 0;
  std::set<std::string> swept_;  // the directories whose leftovers are gone (RemoveLeftovers)
  bool to_output_directory_ = false;
  std::string output_directory_;  // as given, ending in a separator
  std::string line_;
  std::string last_error_;
  CheckSite last_line_site_ = CheckSite::kBannerLine;  // the kind of line written last
};

}  // namespace mes
