#include "frame/batch_driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/file_transfer.h"

#ifndef MES_VERSION
#define MES_VERSION "0"
#endif

namespace mes {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

int BatchDriver::Run(std::span<const std::string_view> args) {
  const Arguments arguments = ParseArguments(args, settings_);
  switch (arguments.action) {
    case Arguments::Action::kHelp:
      return Usage() == 0 && platform_.FlushConsole() == 0 ? 0 : 1;
    case Arguments::Action::kVersion:
      return WriteLine(std::string(settings_.name) + " " + MES_VERSION) &&
                     platform_.FlushConsole() == 0
                 ? 0
                 : 1;
    case Arguments::Action::kUnknownOption:
      UnknownOption(arguments.unknown_option);
      platform_.FlushConsole();
      return 1;
    case Arguments::Action::kRun:
      break;
  }
  CoderOptions options = arguments.coder;
  options.processors = platform_.ProcessorCount();
  coder_.Configure(options);
  const int code = RunBatch(arguments);
  // A failure report has been written out already; lines kept back may still be refused.
  if (code == 0) {
    if (const int error = platform_.FlushConsole(); error != 0) {
      return Fail(last_line_site_, platform_.ErrorMessage(error));
    }
  }
  return code;
}

int BatchDriver::RunBatch(const Arguments& arguments) {
  if (!WriteLine(settings_.banner)) return Fail(CheckSite::kBannerLine, last_error_);

  std::vector<std::string_view> masks;
  if (settings_.reads_masks) masks = arguments.masks;
  if (masks.empty()) masks.push_back(settings_.default_mask);

  // The whole list is taken before the first file is processed, so files that the run creates
  // are never picked up; a file that several masks match is processed once, at its first match.
  FileList files;
  for (std::string_view mask : masks)
    search_.Find(mask, files);
  search_.EndSearches();

  for (size_t i = 0; i < files.size(); ++i) {
    if (const int error = files.Refusal(i); error != 0) {
      return Fail(CheckSite::kListDirectory, platform_.ErrorMessage(error));
    }
    const FileMatch file{
        .directory = files.Directory(i), .name = files.Name(i), .size = files.Size(i)};
    if (const int code = ProcessFile(file); code != 0) return code;
  }
  return 0;
}

int BatchDriver::ProcessFile(const FileMatch& file) {
  std::string input_path(file.directory);
  input_path += file.name;
  // The listing's size may be out of date: what counts is the length of the open file. A file
  // that shrank since the listing is refused as a short read; one that grew is taken whole.
  std::unique_ptr<Input> input;
  EntryKind kind = EntryKind::kUnknown;
  uint64_t size = 0;
  if (const int error = platform_.OpenInput(input_path, input, kind, size); error != 0) {
    return Fail(CheckSite::kOpenInput, platform_.ErrorMessage(error));
  }
  if (kind != EntryKind::kRegular || input == nullptr) {
    return Fail(CheckSite::kOpenInput, platform_.ErrorMessage(kNotRegularFile));
  }
  if (size < file.size) return Fail(CheckSite::kReadInput, platform_.ErrorMessage(kShortRead));
  if (size > settings_.input_capacity) {
    return Fail(CheckSite::kInputTooLarge,
                input_path + " is " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(settings_.input_capacity) + " that fit.");
  }
  const std::span<uint8_t> in(buffers_.input.data(), static_cast<size_t>(size));
  if (const int error = ReadWhole(*input, in); error != 0) {
    return Fail(CheckSite::kReadInput, InputMessage(input_path, error));
  }

  std::string output_path(file.directory);
  output_path += OutputName(file.name, settings_.output_extension);
  // A name that the listing of its directory did not hold needs no look: if anything has taken
  // it since, the commit finds it and looks then.
  OutputTarget target;
  if (!search_.KnownAbsent(output_path)) {
    if (const int error = platform_.ProbeOutput(output_path, target); error != 0) {
      return Fail(CheckSite::kCreateOutput, platform_.ErrorMessage(error));
    }
  }
  const std::string directory(DirectoryPart(platform_, output_path));
  std::unique_ptr<Output> output;
  HiddenNames names(directory, platform_.ProcessId(), temporary_counter_);
  if (const int error = platform_.CreateOutput(directory, target, names, output); error != 0) {
    return Fail(CheckSite::kCreateOutput, platform_.ErrorMessage(error));
  }
  // From here on a failure removes the temporary output before it is reported.
  const auto fail = [&](CheckSite site, std::string_view message) {
    output.reset();
    return Fail(site, message);
  };
  last_line_site_ = CheckSite::kProcessingLine;
  if (!WriteLine("Processing " + output_path)) return fail(CheckSite::kProcessingLine, last_error_);

  const CodeResult result =
      coder_.Code(in, std::span<uint8_t>(buffers_.output.data(), settings_.output_capacity));
  if (result.overflow || result.count > settings_.output_capacity) {
    return fail(CheckSite::kOutputTooLarge,
                input_path + " " + std::string(settings_.coder_verb) + " to more than the " +
                    std::to_string(settings_.output_capacity) + " bytes that fit.");
  }
  const std::span<const uint8_t> out(buffers_.output.data(), result.count);
  if (!coder_.Verify(in, out)) {
    return fail(CheckSite::kVerifyOutput,
                input_path + " does not unpack to its script: internal error.");
  }
  if (const int error = output->Write(out); error != 0) {
    return fail(CheckSite::kWriteOutput, platform_.ErrorMessage(error));
  }
  int close_error = 0;
  if (const int error = Commit(*input, size, *output, output_path, target, close_error);
      error != 0) {
    return fail(CheckSite::kCommitOutput, InputMessage(input_path, error));
  }
  if (close_error != 0) return Fail(CheckSite::kCloseInput, platform_.ErrorMessage(close_error));
  return 0;
}

int BatchDriver::Commit(Input& input, uint64_t size, Output& output, const std::string& path,
                        const OutputTarget& target, int& close_error) {
  if (const int error = CheckUnchanged(input, size); error != 0) return error;
  close_error = input.Close();
  HiddenNames names(DirectoryPart(platform_, path), platform_.ProcessId(), temporary_counter_);
  const int error = output.Place(path, target.exists ? &target : nullptr, names);
  if (error != kNameTaken) return error;
  // Something has taken the name since it was looked at: it is looked at as any existing output
  // is, and replaced only where that one would be.
  OutputTarget found;
  if (const int probe_error = platform_.ProbeOutput(path, found); probe_error != 0) {
    return probe_error;
  }
  found.exists = true;
  return output.Place(path, &found, names);
}

std::string BatchDriver::InputMessage(const std::string& input_path, int error) const {
  if (error == kInputChanged) return input_path + " changed size while it was read.";
  return platform_.ErrorMessage(error);
}

int BatchDriver::Usage() {
  const std::string name(settings_.name);
  std::vector<std::string> lines;
  if (settings_.reads_masks) {
    lines.push_back("Usage: " + name + (settings_.takes_best ? " [--best]" : "") + " [MASK]...");
    lines.push_back("Turns every file that a MASK matches (default \"" +
                    std::string(settings_.default_mask) + "\") into a ." +
                    std::string(settings_.output_extension) + " file beside it.");
    lines.push_back("\"*\" and \"?\" match any letters, in either case; \"--\" ends the options,");
    const std::string example = "-x" + std::string(settings_.default_mask.substr(1));
    lines.push_back("so \"-- " + example + "\" (or \"./" + example +
                    "\") names a file that begins with \"-\".");
    if (settings_.takes_best) {
      lines.push_back(
          "--best  packs to the smallest stream, which unpacks alike in any run (slower);");
      lines.push_back("        without it every file gets the default mode's exact bytes.");
    }
  } else {
    lines.push_back("Usage: " + name);
    lines.push_back("Turns every \"" + std::string(settings_.default_mask) +
                    "\" file of the current directory into a ." +
                    std::string(settings_.output_extension) + " file.");
  }
  lines.push_back("Existing output files are replaced. Exit code 0 on success, 1 on failure.");
  for (const std::string& line : lines) {
    if (!WriteLine(line)) return 1;
  }
  return 0;
}

int BatchDriver::UnknownOption(std::string_view option) {
  if (!WriteLine(std::string(settings_.name) + ": unknown option '" + std::string(option) + "'")) {
    return 1;
  }
  Usage();
  return 1;
}

bool BatchDriver::WriteLine(std::string_view text) {
  line_.assign(text);
  line_ += kLineEnd;
  const int error = platform_.WriteConsole(line_);
  if (error != 0) last_error_ = platform_.ErrorMessage(error);
  return error == 0;
}

int BatchDriver::Fail(CheckSite site, std::string_view message) {
  platform_.WriteConsole(FailureReport(module_, site, message));
  platform_.FlushConsole();
  return 1;
}

}  // namespace mes
