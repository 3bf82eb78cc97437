// The front door of a run: help, version, a refused option and the usage text, the console's
// lines and the failure report; what a run does is in run_plan.cpp, one file's job in
// file_job.cpp and file_commit.cpp.
#include "frame/batch_driver.h"

#include <string>

#include "frame/failure_report.h"

#ifndef MES_VERSION
#define MES_VERSION "0"
#endif

namespace mes {

BatchDriver::~BatchDriver() = default;

int BatchDriver::Run(std::span<const std::string_view> args) {
  const int code = RunCommand(args);
  KeepWindowOpen();
  return code;
}

void BatchDriver::KeepWindowOpen() {
  // A console window that was made for this program alone (a double-click, a drop, "Send to")
  // closes when it ends: it stays until Enter is pressed, so that its lines can be read. Never
  // when another program shares the console (a prompt, a script) or a stream is redirected.
  const ConsoleStreams console = platform_.Console();
  if (!console.input || !console.output || console.processes != 1) return;
  if (!WriteLine("Press Enter to close this window.") || platform_.FlushConsole() != 0) return;
  platform_.WaitForEnter();
}

int BatchDriver::RunCommand(std::span<const std::string_view> args) {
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
  options_ = arguments.coder;
  processors_ = std::max<uint32_t>(platform_.ProcessorCount(), 1);
  process_ = platform_.ProcessId();
  options_.processors = processors_;
  const int code = RunBatch(arguments);
  // A failure report has been written out already; lines kept back may still be refused.
  if (code == 0) {
    if (const int error = platform_.FlushConsole(); error != 0) {
      return Fail(last_line_site_, platform_.ErrorMessage(error));
    }
  }
  return code;
}

int BatchDriver::Usage() {
  const std::string name(settings_.name);
  const std::string extension(settings_.output_extension);
  std::vector<std::string> lines;
  const std::string mask(settings_.default_mask);
  if (!settings_.whole_folders) {
    lines.push_back("Usage: " + name + (settings_.takes_best ? " [--best]" : "") +
                    " [--keep-order] [-o DIR] [MASK]...");
    if (settings_.takes_list) lines.push_back("       " + name + " --list [MASK]...");
    lines.push_back("Turns every file that a MASK matches (default \"" +
                    std::string(settings_.default_mask) + "\") into a ." + extension +
                    " file beside it.");
    lines.push_back("A MASK that names a folder means \"" + mask +
                    "\" in it (not in its subfolders).");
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
    lines.push_back("Usage: " + name + " [-o DIR] [FOLDER]...");
    lines.push_back("Turns every \"" + mask +
                    "\" file of each FOLDER (default: the current directory) into");
    lines.push_back("a ." + extension +
                    " file beside it, each folder's files in one order from a zero ring, as");
    lines.push_back(
        "a run inside that folder does. A FILE or MASK stands for the whole folder that");
    lines.push_back("holds it; one that \"" + mask +
                    "\" there does not match ends the run before it packs.");
    lines.push_back("With -o DIR the run takes one folder.");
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
  if (!settings_.whole_folders) {
    lines.push_back("Each folder's files are taken sorted by name (letters folded), each folder");
    lines.push_back(
        "from a zero ring, the folders as they first appear, whatever the order of the");
    lines.push_back("MASKs; a file is taken once.");
    lines.push_back("--keep-order");
    lines.push_back("        takes the files in the order of the MASKs instead, one ring from the");
    lines.push_back("        first file to the last (for files packed in another order).");
  }
  lines.push_back(settings_.slash_question_mark_help ? "-h, --help, /?" : "-h, --help");
  lines.push_back("        prints this text; --version prints the version.");
  lines.push_back("Existing output files are replaced; two files that would write one output, or");
  lines.push_back("an output that is a file the run reads, end the run before it writes.");
  lines.push_back("Exit code 0 on success, 1 on failure.");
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
