// The command line of each tool: options, the end of the options, masks, and unknown options.
#include "frame/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/tool_settings.h"

namespace mes {
namespace {

using Action = Arguments::Action;

// Feeds tables of command lines to ParseArguments and compares what comes back with the outcome
// stated in the row; the plain tests give one short argument list to several tools' settings
// instead. A parameterised test fetches its row with GetParam, parses it, and checks the action
// and the refused option first; masks and the other results count only when the action is kRun.
// Rows hold string views, so the text behind them must outlive the test, which the string literals
// do.
struct Case {
  const char* name;
  std::vector<std::string_view> args;
  Action action;
  bool best;
  std::vector<std::string_view> masks;
  // Compared for every row, also those that run or ask for help: a row that leaves it out expects
  // no option to be reported.
  std::string_view unknown = {};
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Mescomp2Arguments : public ::testing::TestWithParam<Case> {};

TEST_P(Mescomp2Arguments, Parse) {
  const Case& c = GetParam();
  const Arguments parsed = ParseArguments(c.args, kMescomp2Settings);
  EXPECT_EQ(parsed.action, c.action);
  EXPECT_EQ(parsed.unknown_option, c.unknown);
  // The remaining fields of a row that does not run are only fillers. For example,
  // short_help_after_masks lists no masks although a.scr stands before "-h", so comparing them
  // would check something the row does not claim.
  if (c.action != Action::kRun) return;
  EXPECT_EQ(parsed.coder.best, c.best);
  EXPECT_EQ(parsed.masks, c.masks);
}

// The order of arguments matters in these rows. In best_before_double_dash the first "--" ends the
// options and the second is then a mask, which gives {"--"}; in unknown, "--fast" decides before
// "--help" is reached. The lambda turns row names into test names, so they must be unique and hold
// only letters, digits and underscores.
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
  // The loop goes over pointers, so the settings are not copied, and the tool's name in the
  // message tells which of them failed.
  for (const ToolSettings* settings : {&kMescompSettings, &kMesexpandSettings}) {
    const Arguments parsed = ParseArguments(args, *settings);
    EXPECT_EQ(parsed.action, Action::kUnknownOption) << settings->name;
    EXPECT_EQ(parsed.unknown_option, "--best");
  }
  // The counterpart to the loop: without it the test would also pass if no tool accepted the
  // option.
  EXPECT_TRUE(ParseArguments(args, kMescomp2Settings).coder.best);
}

// "/?" is help where the settings say so (the Windows programs) and a mask (a path) elsewhere.
struct Outcome {
  Action action;
  // The defaults let a row give the action alone, as {Action::kHelp} does.
  std::vector<std::string_view> masks = {};
  std::string_view unknown = {};
};

struct SlashCase {
  const char* name;
  std::vector<std::string_view> args;
  Outcome as_help;  // with slash_question_mark_help
  Outcome as_mask;  // without
};

void PrintTo(const SlashCase& c, std::ostream* os) {
  *os << c.name;
}

class SlashQuestionMark : public ::testing::TestWithParam<SlashCase> {};

TEST_P(SlashQuestionMark, Parse) {
  const SlashCase& c = GetParam();
  // Both meanings are tested in one build, whatever the platform's own setting is.
  for (const bool help : {true, false}) {
    SCOPED_TRACE(help ? "\"/?\" is help" : "\"/?\" is a mask");
    // A copy, since the flag is changed here and the shared settings must stay as the other tests
    // expect them.
    ToolSettings settings = kMescomp2Settings;
    settings.slash_question_mark_help = help;
    const Outcome& expected = help ? c.as_help : c.as_mask;
    const Arguments parsed = ParseArguments(c.args, settings);
    EXPECT_EQ(parsed.action, expected.action);
    EXPECT_EQ(parsed.unknown_option, expected.unknown);
    if (expected.action == Action::kRun) {
      EXPECT_EQ(parsed.masks, expected.masks);
    }
  }
}

// The same arguments can end differently in the two passes. With {"a.scr", "/?", "--fast"} the
// help pass stops at "/?" and never sees "--fast"; in the mask pass "/?" is one more mask, parsing
// goes on, and "--fast" is refused.
INSTANTIATE_TEST_SUITE_P(
    Frame, SlashQuestionMark,
    ::testing::Values(
        SlashCase{"alone", {"/?"}, {Action::kHelp}, {Action::kRun, {"/?"}}},
        SlashCase{"decides_before_a_later_unknown_option",
                  {"a.scr", "/?", "--fast"},
                  {Action::kHelp},
                  {Action::kUnknownOption, {}, "--fast"}},
        SlashCase{"an_earlier_unknown_option_decides",
                  {"--fast", "/?"},
                  {Action::kUnknownOption, {}, "--fast"},
                  {Action::kUnknownOption, {}, "--fast"}},
        SlashCase{"version_first", {"--version", "/?"}, {Action::kVersion}, {Action::kVersion}},
        SlashCase{
            "mask_after_double_dash", {"--", "/?"}, {Action::kRun, {"/?"}}, {Action::kRun, {"/?"}}},
        SlashCase{"only_the_exact_argument",
                  {"/??", "x/?", "/h", "/help", "/"},
                  {Action::kRun, {"/??", "x/?", "/h", "/help", "/"}},
                  {Action::kRun, {"/??", "x/?", "/h", "/help", "/"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The output directory and the listing: which arguments they take, and what their absence does.
struct OutputCase {
  const char* name;
  std::vector<std::string_view> args;
  Action action;
  // An optional keeps "no directory given" (nullopt) apart from a given one. Rows that expect a
  // refusal leave it empty, and there it is not compared.
  std::optional<std::string_view> output_directory;
  bool list;
  std::vector<std::string_view> masks;
  std::string_view option = {};  // unknown, or without its value
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputOptions : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputOptions, Parse) {
  const OutputCase& c = GetParam();
  // These rows need the unpacker's settings, because the packers refuse "-l" and "--list".
  const Arguments parsed = ParseArguments(c.args, kMesexpandSettings);
  EXPECT_EQ(parsed.action, c.action);
  EXPECT_EQ(parsed.unknown_option, c.option);
  if (c.action != Action::kRun) return;
  EXPECT_EQ(parsed.output_directory, c.output_directory);
  EXPECT_EQ(parsed.list, c.list);
  EXPECT_EQ(parsed.masks, c.masks);
}

// In value_that_looks_like_an_option the first "-o" consumes "--", which therefore does not end
// the options; the second "-o" takes "-x" and replaces that value, leaving b.mes as the only mask.
// A missing value is reported with the option as it was typed, so "--output-dir=" keeps its equals
// sign.
INSTANTIATE_TEST_SUITE_P(
    Frame, OutputOptions,
    ::testing::Values(
        OutputCase{"none", {"a.mes"}, Action::kRun, std::nullopt, false, {"a.mes"}},
        OutputCase{"short", {"-o", "work", "a.mes"}, Action::kRun, "work", false, {"a.mes"}},
        OutputCase{"long", {"a.mes", "--output-dir", "w"}, Action::kRun, "w", false, {"a.mes"}},
        OutputCase{"long_with_equals", {"--output-dir=a b"}, Action::kRun, "a b", false, {}},
        // The value is the next argument whatever it looks like, and the last one counts.
        OutputCase{"value_that_looks_like_an_option",
                   {"-o", "--", "-o", "-x", "b.mes"},
                   Action::kRun,
                   "-x",
                   false,
                   {"b.mes"}},
        OutputCase{"after_double_dash_a_mask",
                   {"--", "-o", "x"},
                   Action::kRun,
                   std::nullopt,
                   false,
                   {"-o", "x"}},
        OutputCase{"list", {"-l", "a.mes", "--list"}, Action::kRun, std::nullopt, true, {"a.mes"}},
        OutputCase{"missing_value", {"a.mes", "-o"}, Action::kMissingValue, {}, false, {}, "-o"},
        OutputCase{"empty_value",
                   {"--output-dir", "", "a.mes"},
                   Action::kMissingValue,
                   {},
                   false,
                   {},
                   "--output-dir"},
        OutputCase{"empty_after_equals",
                   {"--output-dir="},
                   Action::kMissingValue,
                   {},
                   false,
                   {},
                   "--output-dir="},
        OutputCase{"the_first_refusal_decides",
                   {"--fast", "-o"},
                   Action::kUnknownOption,
                   {},
                   false,
                   {},
                   "--fast"},
        OutputCase{"no_short_value_glued_on",
                   {"-owork"},
                   Action::kUnknownOption,
                   {},
                   false,
                   {},
                   "-owork"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every tool takes an output directory; only the unpacker lists.
TEST(Frame, ListIsAnOptionOfTheUnpackerOnly) {
  for (const ToolSettings* settings : {&kMescomp2Settings, &kMescompSettings}) {
    for (const std::string_view option : {"-l", "--list"}) {
      // One spelling per parse: together, the first refusal would hide whether the second is
      // refused as well.
      const std::vector<std::string_view> args = {option};
      EXPECT_EQ(ParseArguments(args, *settings).action, Action::kUnknownOption) << option;
    }
    const std::vector<std::string_view> args = {"-o", "out"};
    // Comparing the optional with a plain string also fails when no directory was stored, so no
    // separate check for a value is needed.
    EXPECT_EQ(ParseArguments(args, *settings).output_directory, "out") << settings->name;
  }
}

// The build decides for all three tools: Windows programs take "/?" as help.
TEST(Frame, SlashQuestionMarkFollowsTheBuild) {
  const std::vector<std::string_view> args = {"/?"};
#ifdef _WIN32
  // The settings are used unmodified here, unlike in the SlashQuestionMark tests, so this constant
  // has to follow the same platform condition as the tools' own default.
  constexpr Action kExpected = Action::kHelp;
#else
  constexpr Action kExpected = Action::kRun;
#endif
  for (const ToolSettings* settings :
       {&kMescomp2Settings, &kMescompSettings, &kMesexpandSettings}) {
    EXPECT_EQ(ParseArguments(args, *settings).action, kExpected) << settings->name;
  }
}

}  // namespace
}  // namespace mes
