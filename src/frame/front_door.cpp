#include "frame/front_door.h"

#include <array>
#include <cstdint>

#include "frame/arguments.h"
#include "frame/failure_report.h"

#ifndef MES_VERSION
#define MES_VERSION "0"
#endif

namespace mes {
namespace {

// Which tools a line of the usage text is shown to: every one of its marks must hold.
enum Shown : uint8_t {
  kEvery = 0,
  kMasks = 1,    // a tool that takes masks
  kFolders = 2,  // a tool that takes whole folders
  kBest = 4,     // --best
  kList = 8,     // --list
};

struct UsageLine {
  uint8_t shown;
  // {name}, {mask}, {extension} and {example} (a file of the default mask whose name begins with
  // "-") are the tool's; {best} is " [--best]" for a tool that takes it, {slash} ", /?" for one
  // that takes "/?" for help.
  std::string_view text;
};

constexpr std::array kUsage{
    UsageLine{kMasks, "Usage: {name}{best} [--keep-order] [-o DIR] [MASK]..."},
    UsageLine{kMasks | kList, "       {name} --list [MASK]..."},
    UsageLine{kMasks,
              "Turns every file that a MASK matches (default \"{mask}\") into a .{extension} file "
              "beside it."},
    UsageLine{kMasks, "A MASK that names a folder means \"{mask}\" in it (not in its subfolders)."},
    UsageLine{kMasks,
              "\"*\" and \"?\" match any letters, in either case; \"--\" ends the options,"},
    UsageLine{kMasks,
              "so \"-- {example}\" (or \"./{example}\") names a file that begins with \"-\"."},
    UsageLine{kMasks | kBest,
              "--best  packs to the smallest stream that ends as the game's streams end, which"},
    UsageLine{kMasks | kBest, "        unpacks alike in any run (slower);"},
    UsageLine{kMasks | kBest, "        without it every file gets the default mode's exact bytes."},
    UsageLine{kFolders, "Usage: {name} [-o DIR] [FOLDER]..."},
    UsageLine{kFolders,
              "Turns every \"{mask}\" file of each FOLDER (default: the current directory) into"},
    UsageLine{
        kFolders,
        "a .{extension} file beside it, each folder's files in one order from a zero ring, as"},
    UsageLine{kFolders,
              "a run inside that folder does. A FILE or MASK stands for the whole folder that"},
    UsageLine{kFolders,
              "holds it; one that \"{mask}\" there does not match ends the run before it packs."},
    UsageLine{kFolders, "With -o DIR the run takes one folder."},
    UsageLine{kEvery, "-o DIR, --output-dir=DIR"},
    UsageLine{
        kEvery,
        "        writes every .{extension} file into DIR (an existing directory) instead; two"},
    UsageLine{kEvery, "        files that would get one name there end the run before it writes."},
    UsageLine{kList, "-l, --list"},
    UsageLine{kList,
              "        writes nothing: one line per file, in the order of a run, laid out as"},
    UsageLine{kList, "        gzip -l: the sizes of the file and of its script, the space saved,"},
    UsageLine{kList,
              "        and where its copies come from (\"self\": its own bytes; \"ring\": what"},
    UsageLine{kList, "        the files before it left, so it unpacks right only after the same"},
    UsageLine{kList, "        files in the same order), then a line of totals."},
    UsageLine{kMasks, "Each folder's files are taken sorted by name (letters folded), each folder"},
    UsageLine{kMasks,
              "from a zero ring, the folders as they first appear, whatever the order of the"},
    UsageLine{kMasks, "MASKs; a file is taken once."},
    UsageLine{kMasks, "--keep-order"},
    UsageLine{kMasks,
              "        takes the files in the order of the MASKs instead, one ring from the"},
    UsageLine{kMasks, "        first file to the last (for files packed in another order)."},
    UsageLine{kEvery, "-h, --help{slash}"},
    UsageLine{kEvery, "        prints this text; --version prints the version."},
    UsageLine{kEvery,
              "Existing output files are replaced; two files that would write one output, or"},
    UsageLine{kEvery, "an output that is a file the run reads, end the run before it writes."},
    UsageLine{kEvery, "Exit code 0 on success, 1 on failure."},
};

uint8_t MarksOf(const ToolSettings& settings) {
  return static_cast<uint8_t>((settings.whole_folders ? kFolders : kMasks) |
                              (settings.takes_best ? kBest : 0) |
                              (settings.takes_list ? kList : 0));
}

// `text` with the tool's words in place of its {names}.
std::string FilledIn(std::string_view text, const ToolSettings& settings) {
  std::string line;
  while (!text.empty()) {
    const size_t open = text.find('{');
    const size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    line += text.substr(0, open);
    const std::string_view key = text.substr(open + 1, close - open - 1);
    if (key == "name") {
      line += settings.name;
    } else if (key == "mask") {
      line += settings.default_mask;
    } else if (key == "extension") {
      line += settings.output_extension;
    } else if (key == "example") {
      line += "-x";
      line += settings.default_mask.substr(1);
    } else if (key == "best") {
      if (settings.takes_best) line += " [--best]";
    } else if (key == "slash") {
      if (settings.slash_question_mark_help) line += ", /?";
    } else {
      line += text.substr(open, close - open + 1);  // not a name: kept, so that a test sees it
    }
    text.remove_prefix(close + 1);
  }
  line += text;
  return line;
}

class FrontDoor {
 public:
  FrontDoor(const ToolSettings& settings, Platform& platform)
      : settings_(settings), platform_(platform) {}

  // The exit code of a command line that the door answers.
  int Answer(const Arguments& arguments) {
    switch (arguments.action) {
      case Arguments::Action::kHelp:
        return Usage() && platform_.FlushConsole() == 0 ? 0 : 1;
      case Arguments::Action::kVersion:
        return WriteLine(std::string(settings_.name) + " " + MES_VERSION) &&
                       platform_.FlushConsole() == 0
                   ? 0
                   : 1;
      case Arguments::Action::kUnknownOption:
      case Arguments::Action::kMissingValue:
        RefuseOption(arguments.unknown_option, arguments.action);
        platform_.FlushConsole();
        return 1;
      case Arguments::Action::kRun:
        break;
    }
    return 1;
  }

  // Waits for Enter where the console window was made for this program alone (a double-click,
  // a drop, "Send to"): it closes when the program ends. Never when another program shares the
  // console (a prompt, a script) or a stream is redirected.
  void KeepWindowOpen() {
    const ConsoleStreams console = platform_.Console();
    if (!console.input || !console.output || console.processes != 1) return;
    if (!WriteLine("Press Enter to close this window.") || platform_.FlushConsole() != 0) return;
    platform_.WaitForEnter();
  }

 private:
  bool Usage() {
    for (const std::string& line : UsageLines(settings_)) {
      if (!WriteLine(line)) return false;
    }
    return true;
  }

  // The refusal of an unknown option, or of one without its value, and the usage text.
  void RefuseOption(std::string_view option, Arguments::Action action) {
    const std::string name(settings_.name);
    const std::string line = action == Arguments::Action::kMissingValue
                                 ? name + ": option '" + std::string(option) + "' needs a directory"
                                 : name + ": unknown option '" + std::string(option) + "'";
    if (WriteLine(line)) Usage();
  }

  bool WriteLine(std::string_view text) {
    std::string line(text);
    line += kLineEnd;
    return platform_.WriteConsole(line) == 0;
  }

  const ToolSettings& settings_;
  Platform& platform_;
};

}  // namespace

std::vector<std::string> UsageLines(const ToolSettings& settings) {
  const uint8_t marks = MarksOf(settings);
  std::vector<std::string> lines;
  for (const UsageLine& line : kUsage) {
    if ((line.shown & marks) == line.shown) lines.push_back(FilledIn(line.text, settings));
  }
  return lines;
}

int RunCommand(const ToolSettings& settings, std::string_view module, Platform& platform,
               Coder& coder, FrameBuffers& buffers, std::span<const std::string_view> args,
               CoderMaker make_coder) {
  const Arguments arguments = ParseArguments(args, settings);
  FrontDoor door(settings, platform);
  const int code =
      arguments.action == Arguments::Action::kRun
          ? BatchDriver(settings, module, platform, coder, buffers, make_coder).Run(arguments)
          : door.Answer(arguments);
  door.KeepWindowOpen();
  return code;
}

}  // namespace mes
