#include "frame/batch_driver.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/file_transfer.h"
#include "frame/listing_table.h"
#include "frame/output_collision.h"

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
    case Arguments::Action::kMissingValue:
      UnknownOption(arguments.unknown_option, arguments.action);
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
  // A listing writes nothing, so it has no use for an output directory.
  const bool to_directory = arguments.output_directory.has_value() && !arguments.list;
  if (to_directory) {
    if (const int code = UseOutputDirectory(*arguments.output_directory); code != 0) return code;
  }

  std::vector<std::string_view> masks;
  if (settings_.reads_masks) masks = arguments.masks;
  if (masks.empty()) masks.push_back(settings_.default_mask);

  // The whole list is taken before the first file is processed, so files that the run creates
  // are never picked up; a file that several masks match is processed once, at its first match.
  FileList files;
  for (std::string_view mask : masks)
    search_.Find(mask, files);
  search_.EndSearches();
  if (to_directory) {
    if (const int code = CheckOutputCollisions(files); code != 0) return code;
  }
  if (arguments.list) return ListFiles(files);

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

int BatchDriver::UseOutputDirectory(std::string_view directory) {
  const std::string path(directory);
  EntryKind kind = EntryKind::kUnknown;
  const int error = platform_.Examine(path, kind);
  if (error != 0 || kind != EntryKind::kDirectory) {
    return Fail(CheckSite::kOutputDirectory,
                "Output directory " + path + ": " +
                    (error != 0 ? platform_.ErrorMessage(error) : "Not a directory"));
  }
  to_output_directory_ = true;
  output_directory_ = path;
  if (!platform_.IsSeparator(path.back())) output_directory_ += platform_.PathSeparator();
  return 0;
}

int BatchDriver::CheckOutputCollisions(const FileList& files) {
  const std::optional<OutputCollision> collision =
      FindOutputCollision(files, settings_.output_extension, platform_.NamesIgnoreCase());
  if (!collision) return 0;
  const auto path = [&](size_t i) {
    return std::string(files.Directory(i)) + std::string(files.Name(i));
  };
  const FileMatch first{.directory = files.Directory(collision->first),
                        .name = files.Name(collision->first)};
  return Fail(CheckSite::kOutputCollision, path(collision->first) + " and " +
                                               path(collision->second) +
                                               " would both be written to " + OutputPath(first));
}

int BatchDriver::ListFiles(const FileList& files) {
  last_line_site_ = CheckSite::kProcessingLine;
  if (!WriteLine(ListingHeader())) return Fail(CheckSite::kProcessingLine, last_error_);
  uint64_t packed = 0, unpacked = 0, reading_ring = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (const int error = files.Refusal(i); error != 0) {
      return Fail(CheckSite::kListDirectory, platform_.ErrorMessage(error));
    }
    const FileMatch file{
        .directory = files.Directory(i), .name = files.Name(i), .size = files.Size(i)};
    const std::string input_path = std::string(file.directory) + std::string(file.name);
    std::unique_ptr<Input> input;
    uint64_t size = 0;
    if (const int code = ReadInput(file, input_path, input, size); code != 0) return code;
    if (const int error = input->Close(); error != 0) {
      return Fail(CheckSite::kCloseInput, platform_.ErrorMessage(error));
    }
    const std::span<const uint8_t> in(buffers_.input.data(), static_cast<size_t>(size));
    const CodeResult result =
        coder_.Code(in, std::span<uint8_t>(buffers_.output.data(), settings_.output_capacity));
    if (result.overflow || result.count > settings_.output_capacity) {
      return Fail(CheckSite::kOutputTooLarge, OversizeMessage(input_path));
    }
    const bool self_contained = coder_.SelfContained(in);
    packed += size;
    unpacked += result.count;
    reading_ring += self_contained ? 0 : 1;
    if (!WriteLine(ListingLine(size, result.count, self_contained, input_path))) {
      return Fail(CheckSite::kProcessingLine, last_error_);
    }
  }
  if (!WriteLine(ListingTotals(packed, unpacked, files.size(), reading_ring))) {
    return Fail(CheckSite::kProcessingLine, last_error_);
  }
  return 0;
}

std::string BatchDriver::OutputPath(const FileMatch& file) const {
  std::string path(to_output_directory_ ? std::string_view(output_directory_) : file.directory);
  path += OutputName(file.name, settings_.output_extension);
  return path;
}

int BatchDriver::ReadInput(const FileMatch& file, const std::string& path,
                           std::unique_ptr<Input>& input, uint64_t& size) {
  // The listing's size may be out of date: what counts is the length of the open file. A file
  // that shrank since the listing is refused as a short read; one that grew is taken whole.
  EntryKind kind = EntryKind::kUnknown;
  size = 0;
  if (const int error = platform_.OpenInput(path, input, kind, size); error != 0) {
    return Fail(CheckSite::kOpenInput, platform_.ErrorMessage(error));
  }
  if (kind != EntryKind::kRegular || input == nullptr) {
    return Fail(CheckSite::kOpenInput, platform_.ErrorMessage(kNotRegularFile));
  }
  if (size < file.size) return Fail(CheckSite::kReadInput, platform_.ErrorMessage(kShortRead));
  if (size > settings_.input_capacity) {
    return Fail(CheckSite::kInputTooLarge,
                path + " is " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(settings_.input_capacity) + " that fit.");
  }
  const std::span<uint8_t> in(buffers_.input.data(), static_cast<size_t>(size));
  if (const int error = ReadWhole(*input, in); error != 0) {
    return Fail(CheckSite::kReadInput, InputMessage(path, error));
  }
  return 0;
}

int BatchDriver::ProcessFile(const FileMatch& file) {
  std::string input_path(file.directory);
  input_path += file.name;
  std::unique_ptr<Input> input;
  uint64_t size = 0;
  if (const int code = ReadInput(file, input_path, input, size); code != 0) return code;
  const std::span<uint8_t> in(buffers_.input.data(), static_cast<size_t>(size));

  const std::string output_path = OutputPath(file);
  // A name that the listing of its directory did not hold needs no look: if anything has taken
  // it since, the commit finds it and looks then.
  OutputTarget target;
  if (!search_.KnownAbsent(output_path)) {
    if (const int error = platform_.ProbeOutput(output_path, target); error != 0) {
      return Fail(CheckSite::kCreateOutput, platform_.ErrorMessage(error));
    }
  }
  const std::string directory(DirectoryPart(platform_, output_path));
  if (swept_.insert(directory).second) RemoveLeftovers(platform_, directory);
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
    return fail(CheckSite::kOutputTooLarge, OversizeMessage(input_path));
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

std::string BatchDriver::OversizeMessage(const std::string& input_path) const {
  return input_path + " " + std::string(settings_.coder_verb) + " to more than the " +
         std::to_string(settings_.output_capacity) + " bytes that fit.";
}

std::string BatchDriver::InputMessage(const std::string& input_path, int error) const {
  if (error == kInputChanged) return input_path + " changed size while it was read.";
  return platform_.ErrorMessage(error);
}

int BatchDriver::Usage() {
  const std::string name(settings_.name);
  const std::string extension(settings_.output_extension);
  std::vector<std::string> lines;
  if (settings_.reads_masks) {
    lines.push_back("Usage: " + name + (settings_.takes_best ? " [--best]" : "") +
                    " [-o DIR] [MASK]...");
    if (settings_.takes_list) lines.push_back("       " + name + " --list [MASK]...");
    lines.push_back("Turns every file that a MASK matches (default \"" +
                    std::string(settings_.default_mask) + "\") into a ." + extension +
                    " file beside it.");
    lines.push_back("\"*\" and \"?\" match any letters, in either case; \"--\" ends the options,");
    const std::string example = "-x" + std::string(settings_.default_mask.substr(1));
    lines.push_back("so \"-- " + example + "\" (or \"./" + example +
                    "\") names a file that begins with \"-\".");
    if (settings_.takes_best) {
      lines.push_back(
          "--best  packs to the smallest stream that ends as the game's streams end, which");
      lines.push_back("        unpacks alike in any run (slower);");
      lines.push_back("        without it every file gets the default mode's exact bytes.");
    }
  } else {
    lines.push_back("Usage: " + name + " [-o DIR]");
    lines.push_back("Turns every \"" + std::string(settings_.default_mask) +
                    "\" file of the current directory into a ." + extension + " file.");
  }
  lines.push_back("-o DIR, --output-dir=DIR");
  lines.push_back("        writes every ." + extension +
                  " file into DIR (an existing directory) instead; two");
  lines.push_back("        files that would get one name there end the run before it writes.");
  if (settings_.takes_list) {
    lines.push_back("-l, --list");
    lines.push_back(
        "        writes nothing: one line per file, in the order of a run, laid out as");
    lines.push_back("        gzip -l: the sizes of the file and of its script, the space saved,");
    lines.push_back(
        "        and where its copies come from (\"self\": its own bytes; \"ring\": what");
    lines.push_back("        the files before it left, so it unpacks right only after the same");
    lines.push_back("        files in the same order), then a line of totals.");
  }
  lines.push_back("Existing output files are replaced. Exit code 0 on success, 1 on failure.");
  for (const std::string& line : lines) {
    if (!WriteLine(line)) return 1;
  }
  return 0;
}

int BatchDriver::UnknownOption(std::string_view option, Arguments::Action action) {
  const std::string line =
      action == Arguments::Action::kMissingValue
          ? std::string(settings_.name) + ": option '" + std::string(option) + "' needs a directory"
          : std::string(settings_.name) + ": unknown option '" + std::string(option) + "'";
  if (!WriteLine(line)) return 1;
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
