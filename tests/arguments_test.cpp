// The command line of each tool: options, the end of the options, masks, and unknown options.
#include "frame/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/tool_settings.h"

namespace mes {
namespace {

using Action = Arguments::Action;

struct Case {
  const char* name;
  std::vector<std::string_view> args;
  Action action;
  bool best;
  std::vector<std::string_view> masks;
  std::string_view unknown = {};
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Mescomp2Arguments : public ::testing::TestWithParam<Case> {};

TEST_P(Mescomp2Arguments, Parse) {
  const Case& c = GetParam();
  const Arguments parsed = ParseArguments(c.args, kMescomp2Settings);
  EXPECT_EQ(parsed.action, c.action);
  EXPECT_EQ(parsed.unknown_option, c.unknown);
  if (c.action != Action::kRun) return;
  EXPECT_EQ(parsed.coder.best, c.best);
  EXPECT_EQ(parsed.masks, c.masks);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, Mescomp2Arguments,
    ::testing::Values(
        Case{"none", {}, Action::kRun, false, {}},
        Case{"masks_in_order_empty_ones_skipped",
             {"b.scr", "", "a*.scr"},
             Action::kRun,
             false,
             {"b.scr", "a*.scr"}},
        Case{"best_anywhere", {"x.scr", "--best", "y.scr"}, Action::kRun, true, {"x.scr", "y.scr"}},
        Case{"double_dash_ends_options",
             {"--", "--best", "-x.scr"},
             Action::kRun,
             false,
             {"--best", "-x.scr"}},
        Case{"best_before_double_dash", {"--best", "--", "--"}, Action::kRun, true, {"--"}},
        Case{"dot_slash_names_a_dash_file", {"./-x.scr"}, Action::kRun, false, {"./-x.scr"}},
        Case{"help", {"--help"}, Action::kHelp, false, {}},
        Case{"short_help_after_masks", {"a.scr", "--best", "-h"}, Action::kHelp, false, {}},
        Case{"version", {"--version", "--fast"}, Action::kVersion, false, {}},
        Case{"unknown", {"a.scr", "--fast", "--help"}, Action::kUnknownOption, false, {}, "--fast"},
        Case{"single_dash", {"-"}, Action::kUnknownOption, false, {}, "-"},
        Case{"no_abbreviation", {"--bes"}, Action::kUnknownOption, false, {}, "--bes"},
        Case{"no_value", {"--best=1"}, Action::kUnknownOption, false, {}, "--best=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frame, BestIsAnOptionOfTheSecondGenerationPackerOnly) {
  const std::vector<std::string_view> args = {"--best"};
  for (const ToolSettings* settings : {&kMescompSettings, &kMesexpandSettings}) {
    const Arguments parsed = ParseArguments(args, *settings);
    EXPECT_EQ(parsed.action, Action::kUnknownOption) << settings->name;
    EXPECT_EQ(parsed.unknown_option, "--best");
  }
  EXPECT_TRUE(ParseArguments(args, kMescomp2Settings).coder.best);
}

}  // namespace
}  // namespace mes
