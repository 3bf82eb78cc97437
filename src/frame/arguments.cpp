/*
 * Turns the argument list into an Arguments value in one pass from left to right, either reaching
 * the end or stopping early with the deciding action. Masks, the directory and the refused option
 * are views into the caller's strings, which must outlive the result.
 */
#include "frame/arguments.h"

namespace mes {
namespace {

constexpr std::string_view kOutputDirectoryEquals = "--output-dir=";

}  // namespace

Arguments ParseArguments(std::span<const std::string_view> args, const ToolSettings& settings) {
  Arguments result;
  bool options_ended = false;
  const auto stop = [&](Arguments::Action action, std::string_view option = {}) {
    result.action = action;
    result.unknown_option = option;
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Skipping empty arguments here also keeps the front() call below valid.
    if (arg.empty()) continue;
    // Tested before the masks, since "/?" has no leading "-" and would otherwise become one.
    if (!options_ended && arg == "/?" && settings.slash_question_mark_help) {
      return stop(Arguments::Action::kHelp);
    }
    if (options_ended || arg.front() != '-') {
      result.masks.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      return stop(Arguments::Action::kHelp);
    } else if (arg == "--version") {
      return stop(Arguments::Action::kVersion);
    } else if (arg == "-o" || arg == "--output-dir") {
      if (i + 1 == args.size() || args[i + 1].empty()) {
        return stop(Arguments::Action::kMissingValue, arg);
      }
      // Stepping i past the value keeps a DIR such as "--help" from being read as an option.
      result.output_directory = args[++i];
    } else if (arg.starts_with(kOutputDirectoryEquals)) {
      if (arg.size() == kOutputDirectoryEquals.size()) {
        return stop(Arguments::Action::kMissingValue, arg);
      }
      // "--output-dir=out" leaves "out" after the 13-byte prefix.
      result.output_directory = arg.substr(kOutputDirectoryEquals.size());
    } else if (arg == "--best" && settings.takes_best) {
      result.coder.best = true;
    } else if ((arg == "--list" || arg == "-l") && settings.takes_list) {
      result.list = true;
    } else if (arg == "--keep-order" && !settings.whole_folders) {
      result.keep_order = true;
    } else {
      // A lone "-" ends here too, as does an option that the settings exclude.
      return stop(Arguments::Action::kUnknownOption, arg);
    }
  }
  return result;
}

}  // namespace mes
