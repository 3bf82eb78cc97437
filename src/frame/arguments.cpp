#include "frame/arguments.h"

namespace mes {

Arguments ParseArguments(std::span<const std::string_view> args, const ToolSettings& settings) {
  Arguments result;
  bool options_ended = false;
  for (const std::string_view arg : args) {
    if (arg.empty()) continue;
    if (!options_ended && arg == "/?" && settings.slash_question_mark_help) {
      result.action = Arguments::Action::kHelp;
      return result;
    }
    if (options_ended || arg.front() != '-') {
      result.masks.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      result.action = Arguments::Action::kHelp;
      return result;
    } else if (arg == "--version") {
      result.action = Arguments::Action::kVersion;
      return result;
    } else if (arg == "--best" && settings.takes_best) {
      result.coder.best = true;
    } else {
      result.action = Arguments::Action::kUnknownOption;
      result.unknown_option = arg;
      return result;
    }
  }
  return result;
}

}  // namespace mes
