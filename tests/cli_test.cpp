// The three programs as a user runs them: each case starts a built program in a fresh scratch
// directory and checks the console bytes, the exit code and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/failure_report.h"
#include "lib/unpack/self_contained.h"
#include "support/cli_cases.h"
#include "support/cli_util.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::cli {
namespace {

// --- The console -------------------------------------------------------------------------------

class EachTool : public Cli, public ::testing::WithParamInterface<const char*> {};

TEST_P(EachTool, NoMatchPrintsTheBannerOnly) {
  const std::string tool = GetParam();
  // Files of the other kind, and a look-alike, match nothing.
  dir_.Write(tool == "mesexpand" ? "a.scr" : "a.mes", "x");
  dir_.Write("notes.txt", "x");
  const std::vector<std::string> before = dir_.Names();
  const RunResult run = Run(tool);
  EXPECT_EQ(run.out, Banner(tool));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Names(), before);
}

TEST_P(EachTool, HelpAndVersionExitZeroAndTouchNothing) {
  const std::string tool = GetParam();
  const std::string input = tool == "mesexpand" ? "a.mes" : "a.scr";
  dir_.Write(input, "x");
  std::vector<std::string> help_options = {"--help", "-h"};
  // A Windows program also takes "/?"; elsewhere that is a path.
  if (OnWindows()) help_options.push_back("/?");
  std::string usage;
  for (const std::string& option : help_options) {
    const RunResult run = Run(tool, {option});
    EXPECT_EQ(run.exit_code, 0) << option;
    EXPECT_EQ(run.out.rfind("Usage: " + tool, 0), 0u) << option << ": " << run.out;
    if (usage.empty()) usage = run.out;
    EXPECT_EQ(run.out, usage) << option;
    ASSERT_GE(run.out.size(), 2u);
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    // Every line ends with CR LF.
    for (size_t at = run.out.find('\n'); at != std::string::npos; at = run.out.find('\n', at + 1)) {
      EXPECT_TRUE(at > 0 && run.out[at - 1] == '\r') << option << ": bare LF at " << at;
    }
  }
  // The usage text names every way to ask for it, and --version, each as a word of its own.
  const auto names = [&usage](const std::string& option) {
    for (size_t at = usage.find(option); at != std::string::npos; at = usage.find(option, at + 1)) {
      const size_t end = at + option.size();
      if ((at == 0 || usage[at - 1] == ' ' || usage[at - 1] == '\n') && end < usage.size() &&
          std::string_view(",; \r").find(usage[end]) != std::string_view::npos) {
        return true;
      }
    }
    return false;
  };
  help_options.push_back("--version");
  for (const std::string& option : help_options)
    EXPECT_TRUE(names(option)) << option << ": " << usage;
  const RunResult version = Run(tool, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind(tool + " ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.find("\r\n"), version.out.size() - 2) << "one line: " << version.out;
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{input});
}

TEST_P(EachTool, UnknownOptionIsNamedBeforeTheUsageAndTouchesNothing) {
  const std::string tool = GetParam();
  const std::string input = tool == "mesexpand" ? "a.mes" : "a.scr";
  dir_.Write(input, "x");
  const RunResult usage = Run(tool, {"--help"});
  std::vector<std::string> options = {"--fast", "-x"};
  if (tool != "mescomp2") options.push_back("--best");
  for (const std::string& option : options) {
    const RunResult run = Run(tool, {input, option, "--help"});
    EXPECT_EQ(run.exit_code, 1) << option;
    EXPECT_EQ(run.out, tool + ": unknown option '" + option + "'\r\n" + usage.out) << option;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{input});
}

// "/?" asks for help on Windows, as "--help" does. On Linux it is a mask like any other: the
// one-character names in the root directory, of which there are normally none (mescomp ignores it
// with its other arguments). The Windows half is new: it fails on a build without "/?".
TEST_P(EachTool, SlashQuestionMarkIsHelpOnWindowsAndAMaskOnLinux) {
  const std::string tool = GetParam();
  const std::string input = tool == "mesexpand" ? "a.mes" : "a.scr";
  dir_.Write(input, tool == "mesexpand" ? kAMes : "a");
  const bool mask = !OnWindows();
  if (mask) {
    // The run would process such a file and write beside it.
    for (const auto& entry : std::filesystem::directory_iterator("/")) {
      const std::string name = entry.path().filename().string();
      if ((name.size() == 1 || (tool == "mescomp" && name.ends_with(".scr"))) &&
          entry.is_regular_file()) {
        GTEST_SKIP() << "the root directory holds " << entry.path();
      }
    }
  }
  // On Linux mescomp says that it packs the whole folder "/".
  const RunResult run = RunProgram(ToolPath(tool), {"/?"}, dir_.path());
  EXPECT_EQ(run.err,
            mask && tool == "mescomp" ? "mescomp packs whole folders: every *.scr of /\r\n" : "");
  EXPECT_EQ(run.exit_code, 0);
  if (OnWindows()) {
    EXPECT_EQ(run.out, Run(tool, {"--help"}).out);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{input});
  } else {
    EXPECT_EQ(run.out, Banner(tool));
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{input});
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, EachTool, ::testing::Values("mescomp2", "mescomp", "mesexpand"));

// --- File search and naming ----------------------------------------------------------------------

TEST_F(Cli, UnpacksSeveralFilesIntoNewFiles) {
  dir_.Write("one.mes", kAbc9Mes);
  dir_.Write("two.mes", kA7Mes);
  dir_.Write("three.mes", kAMes);
  const RunResult run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("one.scr") + Processing("three.scr") +
                         Processing("two.scr"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("one.scr"), "abcabcabc");
  EXPECT_EQ(dir_.Read("two.scr"), "aaaaaaa");
  EXPECT_EQ(dir_.Read("three.scr"), "a");
  // New outputs get the usual permission bits (umask 022), and no temporary file stays behind.
  EXPECT_EQ(dir_.Mode("one.scr"), 0644);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"one.mes", "one.scr", "three.mes", "three.scr",
                                                    "two.mes", "two.scr"}));
}

TEST_F(Cli, PacksSeveralFilesWithTheSecondGenerationPacker) {
  dir_.Write("a.scr", "a");
  dir_.Write("b.scr", "aaaaaaa");
  dir_.Write("c.scr", "abababab");
  const RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out,
            kPackerBanner + Processing("a.mes") + Processing("b.mes") + Processing("c.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("a.mes"), kAMes);
  EXPECT_EQ(dir_.Read("b.mes"), kA7Mes);
  EXPECT_EQ(dir_.Read("c.mes"), Bin("b0 d8 80 02 80 00"));
}

TEST_F(Cli, PacksSeveralFilesWithTheFirstGenerationPacker) {
  dir_.Write("a.scr", "A");
  dir_.Write("b.scr", "abcabcabc");
  const RunResult run = Run("mescomp");
  EXPECT_EQ(run.out, kPackerBanner + Processing("a.mes") + Processing("b.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("a.mes"), Bin("a0 80 00"));
  EXPECT_EQ(dir_.Read("b.mes"), Bin("b0 d8 ac 60 01 00 01 80 00 80 00"));
}

struct NamingCase {
  const char* tool;
  const char* input;
  const char* output;
};

TEST_F(Cli, OutputNamesReplaceTheLastExtension) {
  const NamingCase cases[] = {
      {"mescomp2", "START.SCR", "START.mes"},  {"mescomp2", "a.b.scr", "a.b.mes"},
      {"mescomp2", "name.", "name.mes"},       {"mescomp2", "README", "README.mes"},
      {"mesexpand", "START.MES", "START.scr"}, {"mesexpand", "a.b.mes", "a.b.scr"},
      {"mesexpand", "name.", "name.scr"},      {"mesexpand", "README", "README.scr"},
  };
  for (const NamingCase& c : cases) {
    // Windows drops a trailing "." from every path it is given: no file there is named "name.".
    if (OnWindows() && std::string_view(c.input).ends_with('.')) continue;
    ScratchDir dir;
    const std::string tool = c.tool;
    dir.Write(c.input, tool == "mesexpand" ? kAMes : "a");
    const RunResult run = RunProgram(ToolPath(tool), {c.input}, dir.path());
    EXPECT_EQ(run.out, Banner(tool) + Processing(c.output)) << c.input;
    EXPECT_EQ(run.exit_code, 0) << c.input << " " << run.err;
    EXPECT_EQ(dir.Read(c.output), tool == "mesexpand" ? "a" : kAMes) << c.input;
    EXPECT_EQ(dir.Names().size(), 2u) << c.input;
  }
}

TEST_F(Cli, OnlyRegularVisibleFilesAndLinksToThemAreProcessed) {
  dir_.Write("plain.scr", "a");
  dir_.Write(".hidden.scr", "a");
  dir_.MakeDir("dir.scr");
  dir_.Write("target.dat", "aaaaaaa");
  ASSERT_EQ(::symlink("target.dat", dir_.At("link.scr").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir_.At("dangling.scr").c_str()), 0);
  ASSERT_EQ(::symlink("dir.scr", dir_.At("dirlink.scr").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.At("pipe.scr").c_str(), 0644), 0);
  if (OnWindows()) {
    // There hidden and system files are marked by attributes, whatever their names.
    dir_.Write("attr-hidden.scr", "a");
    dir_.SetAttribute("attr-hidden.scr", "+h");
    dir_.Write("attr-system.scr", "a");
    dir_.SetAttribute("attr-system.scr", "+s");
  }

  RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out, kPackerBanner + Processing("link.mes") + Processing("plain.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("link.mes"), kA7Mes);
  EXPECT_EQ(dir_.Read("plain.mes"), kAMes);
  EXPECT_EQ(dir_.Read("target.dat"), "aaaaaaa");
}

// A mask without "*" or "?" names one file: taken as named, hidden or not, and a failure when
// it is no regular file once its turn comes. Files named before it are finished.
TEST_F(Cli, MaskWithoutWildcardsNamesOneFileThatMustBeThere) {
  const std::string not_found = Report("mesexpand", CheckSite::kOpenInput, "File not found.");
  const struct {
    std::vector<std::string> args;
    std::string out;  // after the banner
    int exit_code;
  } cases[] = {
      {{".hidden.mes"}, Processing(".hidden.scr"), 0},
      {{"A.MES"}, Processing("a.scr"), 0},  // letters in either case, as with wildcards
      {{"chapter1.mes"}, not_found, 1},
      // A named file that is missing ends the run before anything is written.
      {{"a.mes", "missing.mes", "b.mes"}, not_found, 1},
      {{"dir.mes"}, "", 0},  // a folder: the "*.mes" in it, here none
      {{"dirlink.mes"}, "", 0},
      {{"pipe.mes"}, not_found, 1},
      {{"dangling.mes"}, not_found, 1},
      // Windows tells a missing directory from a missing file.
      {{"nodir/a.mes"},
       OnWindows() ? Report("mesexpand", CheckSite::kOpenInput, "Invalid filename.") : not_found,
       1},
      {{"x*.mes", "?.txt"}, "", 0},  // wildcards that match nothing: an empty folder is fine
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("a.mes", kAMes);
    dir.Write("b.mes", kA7Mes);
    dir.Write(".hidden.mes", kAbc9Mes);
    dir.MakeDir("dir.mes");
    ASSERT_EQ(::symlink("dir.mes", dir.At("dirlink.mes").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.At("dangling.mes").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.At("pipe.mes").c_str(), 0644), 0);
    dir.Write("b.scr", "old");
    const std::vector<std::string> before = dir.Names();
    const RunResult run = RunProgram(ToolPath("mesexpand"), c.args, dir.path());
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, kUnpackerBanner + c.out) << what;
    EXPECT_EQ(run.exit_code, c.exit_code) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(dir.Read("b.scr"), "old") << what;
    EXPECT_EQ(dir.Names().size(), before.size() + (c.out.find("Processing") == 0 ? 1 : 0)) << what;
  }
}

TEST_F(Cli, MasksMatchLettersInEitherCase) {
  const struct {
    const char* mask;
    std::vector<std::string> outputs;
  } cases[] = {
      {"*.scr", {"a.mes", "b.mes", "START.mes"}},
      {"*.SCR", {"a.mes", "b.mes", "START.mes"}},
      {"?.sCr", {"a.mes", "b.mes"}},
      {"start.scr", {"START.mes"}},
      {"s*", {"START.mes"}},
      {"*TXT", {"c.mes"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // d.scrx must not match "*.scr" (on Windows not through its short name either).
    for (const char* name : {"START.SCR", "a.Scr", "b.scr", "c.txt", "d.scrx"})
      dir.Write(name, "a");
    std::string expected = kPackerBanner;
    for (const std::string& output : c.outputs)
      expected += Processing(output);
    const RunResult run = RunProgram(ToolPath("mescomp2"), {c.mask}, dir.path());
    EXPECT_EQ(run.out, expected) << c.mask;
    EXPECT_EQ(run.exit_code, 0) << c.mask;
  }
}

// A named mask that matches only in case takes one file, the first in file order (bytes decide
// between names equal but for case), never every variant in turn.
TEST_F(Cli, NamedMaskThatMatchesOnlyInCaseTakesTheFirstInFileOrder) {
  if (OnWindows()) GTEST_SKIP() << "Windows holds one of the two names only";
  dir_.Write("a.scr", "abcabcabc");
  dir_.Write("a.Scr", "aaaaaaa");
  const RunResult run = Run("mescomp2", {"A.SCR"});
  EXPECT_EQ(run.out, kPackerBanner + Processing("a.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("a.mes"), kA7Mes);  // a.Scr's: "S" comes before "s"
}

TEST_F(Cli, FilesComeSortedByNameWithLettersFoldedAndBothSidesAgree) {
  // Windows names are case-insensitive: A.scr and a.scr are one name there, and the second
  // output would replace the first.
  const bool both_cases = !OnWindows();
  for (const char* name : {"b.scr", "_x.scr", "B2.scr", "a.scr", "Z.scr", "A.scr"}) {
    if (both_cases || std::string_view(name) != "A.scr") dir_.Write(name, "a");
  }
  // Folded to upper case: A.SCR (twice; bytes decide), B.SCR, B2.SCR, Z.SCR, _X.SCR.
  auto lines = [&](const std::string& extension) {
    std::string text = both_cases ? Processing("A." + extension) : "";
    for (const char* stem : {"a.", "b.", "B2.", "Z.", "_x."})
      text += Processing(stem + extension);
    return text;
  };
  RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out, kPackerBanner + lines("mes"));
  run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner + lines("scr"));
}

TEST_F(Cli, FirstGenerationStreamsUnpackBecauseBothRunsTakeTheSameOrder) {
  // By bytes B.scr would come first; folded, a.scr does. The second file of the run copies from
  // the ring that the first one filled.
  dir_.Write("B.scr", "abcdefgh");
  dir_.Write("a.scr", "abcdefgh");
  RunResult run = Run("mescomp");
  EXPECT_EQ(run.out, kPackerBanner + Processing("a.mes") + Processing("B.mes"));
  EXPECT_EQ(dir_.Read("a.mes"), Str(mes::testing::LiteralStream(mes::testing::Text("abcdefgh"))));
  EXPECT_EQ(dir_.Read("B.mes"), Bin("b0 80 09 40 00"));

  ASSERT_EQ(::unlink(dir_.At("a.scr").c_str()), 0);
  ASSERT_EQ(::unlink(dir_.At("B.scr").c_str()), 0);
  run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("a.scr") + Processing("B.scr"));
  EXPECT_EQ(dir_.Read("a.scr"), "abcdefgh");
  EXPECT_EQ(dir_.Read("B.scr"), "abcdefgh");
}

// --- Command-line arguments ----------------------------------------------------------------------

TEST_F(Cli, EveryNonEmptyArgumentIsAMaskAndEachFileIsTakenOnceInTheProgramsOrder) {
  dir_.Write("a.mes", kAMes);
  dir_.Write("b.mes", kA7Mes);
  dir_.Write("c.mes", kAbc9Mes);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  } cases[] = {
      {{"c.mes", "a.mes"}, {"a.scr", "c.scr"}},
      {{"*.mes", "a.mes"}, {"a.scr", "b.scr", "c.scr"}},  // a file matched twice, once
      {{"b.mes", "*.mes"}, {"a.scr", "b.scr", "c.scr"}},
      {{"a.mes", "A.MES", "./a.mes"}, {"a.scr"}},  // the same entry by other masks
      {{"", "b.mes"}, {"b.scr"}},                  // an empty argument counts as none
      {{""}, {"a.scr", "b.scr", "c.scr"}},
      {{"", ""}, {"a.scr", "b.scr", "c.scr"}},
      {{"x*.mes", "c.mes"}, {"c.scr"}},  // a mask that matches nothing is no failure
      // The order of the command line, each file at its first match.
      {{"--keep-order", "c.mes", "a.mes"}, {"c.scr", "a.scr"}},
      {{"--keep-order", "b.mes", "*.mes"}, {"b.scr", "a.scr", "c.scr"}},
  };
  for (const auto& c : cases) {
    std::string expected = kUnpackerBanner;
    for (const std::string& output : c.outputs)
      expected += Processing(output);
    const RunResult run = Run("mesexpand", c.args);
    EXPECT_EQ(run.out, expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, 0);
  }
  EXPECT_EQ(dir_.Read("c.scr"), "abcabcabc");

  // The packer takes its masks the same way.
  dir_.Write("x.scr", "a");
  dir_.Write("y.scr", "a");
  RunResult run = Run("mescomp2", {"y.scr", "", "x.scr", "y.scr"});
  EXPECT_EQ(run.out, kPackerBanner + Processing("x.mes") + Processing("y.mes"));
  run = Run("mescomp2", {"--keep-order", "y.scr", "", "x.scr", "y.scr"});
  EXPECT_EQ(run.out, kPackerBanner + Processing("y.mes") + Processing("x.mes"));
}

TEST_F(Cli, DoubleDashEndsTheOptions) {
  dir_.Write("-x.scr", "a");
  dir_.Write("--best.scr", "a");
  const RunResult run = Run("mescomp2", {"--", "-x.scr", "--best.scr"});
  EXPECT_EQ(run.out, kPackerBanner + Processing("--best.mes") + Processing("-x.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("-x.mes"), Bin("b0 80 00"));
}

TEST_F(Cli, BestPacksSmallerStreamsThatUnpackInAnyOrder) {
  const std::string text = Str(mes::testing::EnglishLikeText(3000, 5));
  const std::string script = Str(mes::testing::ScriptLikeBinary(9000, 6));
  dir_.Write("a.scr", text);
  dir_.Write("b.scr", script);
  dir_.Write("c.scr", "");
  ASSERT_EQ(Run("mescomp2").exit_code, 0);
  const std::string default_a = dir_.Read("a.mes").value_or("");
  const std::string default_b = dir_.Read("b.mes").value_or("");
  const RunResult run = Run("mescomp2", {"--best", "*.scr"});
  EXPECT_EQ(run.out,
            kPackerBanner + Processing("a.mes") + Processing("b.mes") + Processing("c.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(dir_.Read("a.mes").value_or("").size(), default_a.size());
  EXPECT_LT(dir_.Read("b.mes").value_or("").size(), default_b.size());
  EXPECT_EQ(dir_.Read("c.mes"), Bin("00 00"));
  // Unpacked in the other order, each file after the others.
  for (const char* name : {"a.scr", "b.scr", "c.scr"})
    ASSERT_EQ(::unlink(dir_.At(name).c_str()), 0);
  EXPECT_EQ(Run("mesexpand", {"c.mes", "b.mes", "a.mes"}).exit_code, 0);
  EXPECT_EQ(dir_.Read("a.scr"), text);
  EXPECT_EQ(dir_.Read("b.scr"), script);
  EXPECT_EQ(dir_.Read("c.scr"), "");
}

TEST_F(Cli, BestResultOverTheOutputLimitIsRefused) {
  dir_.Write("r.scr", Str(mes::testing::RandomBytes(105004, 99)));
  dir_.Write("r.mes", "old");
  const RunResult run = Run("mescomp2", {"--best"});
  EXPECT_EQ(run.out, kPackerBanner + Processing("r.mes") +
                         Report("mescomp2", CheckSite::kOutputTooLarge,
                                "r.scr packs to more than the 100000 bytes that fit."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("r.mes"), "old");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"r.mes", "r.scr"}));
}

TEST_F(Cli, MaskWithADirectoryPartReadsAndWritesInThatDirectory) {
  // Windows takes "\\" as well as "/" between the parts; the line shows the path as written.
  std::vector<std::string> masks = {"data/*.mes"};
  if (OnWindows()) masks.push_back("data\\*.mes");
  for (const std::string& mask : masks) {
    ScratchDir dir;
    dir.MakeDir("data");
    dir.Write("data/intro.mes", kAbc9Mes);
    dir.Write("intro.mes", kAMes);  // a file of the same name here must not be read
    const RunResult run = RunProgram(ToolPath("mesexpand"), {mask}, dir.path());
    EXPECT_EQ(run.out, kUnpackerBanner + Processing(mask.substr(0, 5) + "intro.scr")) << mask;
    EXPECT_EQ(run.exit_code, 0) << mask;
    EXPECT_EQ(dir.Read("data/intro.scr"), "abcabcabc") << mask;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data", "intro.mes"})) << mask;
    EXPECT_EQ(dir.Names("data"), (std::vector<std::string>{"intro.mes", "intro.scr"})) << mask;
  }
}

TEST_F(Cli, MaskWithBlanksIsOneArgument) {
  dir_.Write("two words.mes", kAbc9Mes);
  dir_.Write("two.mes", kAMes);
  const RunResult run = Run("mesexpand", {"two words.mes"});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("two words.scr"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("two words.scr"), "abcabcabc");
  EXPECT_FALSE(dir_.Read("two.scr").has_value());
}

// --- Names beyond ASCII --------------------------------------------------------------------------

// Names are UTF-8 on both systems, and "?" stands for one character, however many bytes it
// takes. Under Wine these cases run with the ANSI code pages 1252, 1251 and 932
// (tests/wine-check.sh), where a program that goes through the code page loses names: Cyrillic
// has no code in 1252, Japanese none in 1252 and 1251, and 1251 and 932 turn é into e (a best
// fit); in 932 the second byte of ア and ヂ is an ASCII letter (A and a, equal once letters are
// folded) and that of ソ and 表 a backslash.

// A directory as a user of the programs under test writes it before a name: the Linux path, or
// under Wine the same place on drive Z: (which Wine maps to the root) in Windows spelling.
std::string AbsolutePrefix(const ScratchDir& dir) {
  if (!OnWindows()) return dir.path() + "/";
  std::string path = "Z:" + dir.path() + "/";
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Stem(const std::string& name) {
  return name.substr(0, name.rfind('.'));
}

// Scripts in the order of a run: by the UTF-8 bytes of the name with ASCII letters folded (é is
// C3 A9, œ C5 93, Cyrillic D0 .., kana E3 .., 第 E7, 表 E8).
const std::vector<std::string> kScriptsBeyondAscii = {
    "a.scr",      "Cafe.scr", "Café.scr",   "chéri.scr", "chœur.scr",  "z.scr",   "Глава 2.scr",
    "Глава1.scr", "アイ.scr", "ソース.scr", "ヂイ.scr",  "第一章.scr", "表紙.scr"};

// Each script holds its own name, so that a file packed in place of another one shows.
std::string ScriptOf(const std::string& name) {
  return "script " + name;
}

void WriteScriptsBeyondAscii(const ScratchDir& dir) {
  for (const std::string& name : kScriptsBeyondAscii)
    dir.Write(name, ScriptOf(name));
}

TEST_F(Cli, ScriptsWithNamesBeyondAsciiArePackedAndUnpackedInOrder) {
  WriteScriptsBeyondAscii(dir_);
  std::string packed = kPackerBanner;
  std::string unpacked = kUnpackerBanner;
  for (const std::string& name : kScriptsBeyondAscii) {
    packed += Processing(Stem(name) + ".mes");
    unpacked += Processing(Stem(name) + ".scr");
  }
  RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out, packed);
  EXPECT_EQ(run.exit_code, 0);
  for (const std::string& name : kScriptsBeyondAscii) {
    EXPECT_EQ(Unpack(dir_.Read(Stem(name) + ".mes").value_or("")), ScriptOf(name)) << name;
    ASSERT_EQ(::unlink(dir_.At(name).c_str()), 0) << name;
  }
  run = Run("mesexpand");
  EXPECT_EQ(run.out, unpacked);
  EXPECT_EQ(run.exit_code, 0);
  for (const std::string& name : kScriptsBeyondAscii)
    EXPECT_EQ(dir_.Read(name), ScriptOf(name)) << name;
  EXPECT_EQ(dir_.Names().size(), 2 * kScriptsBeyondAscii.size());
}

TEST_F(Cli, MasksMatchNamesBeyondAsciiCharacterByCharacter) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    bool absolute = false;  // every mask after the absolute path of the directory
  } cases[] = {
      {{"caf?.scr"}, {"Cafe.mes", "Café.mes"}},
      {{"CAF?.SCR"}, {"Cafe.mes", "Café.mes"}},
      {{"caf?.scr"}, {"Cafe.mes", "Café.mes"}, true},
      {{"ch?ri.scr", "ch?ur.scr"}, {"chéri.mes", "chœur.mes"}},
      {{"*é*"}, {"Café.mes", "chéri.mes"}},
      {{"?????1.scr"}, {"Глава1.mes"}},
      // One "?" fewer, one more, and one for each byte of Глава: no match.
      {{"????1.scr", "??????1.scr", "??????????1.scr"}, {}},
      {{"Глава?.scr"}, {"Глава1.mes"}},
      {{"??.scr"}, {"アイ.mes", "ヂイ.mes", "表紙.mes"}},
      {{"???.scr"}, {"ソース.mes", "第一章.mes"}},
      {{"ア*.scr"}, {"アイ.mes"}},
      {{"ヂ*.scr"}, {"ヂイ.mes"}},
      {{"ソ*.scr", "表*.scr"}, {"ソース.mes", "表紙.mes"}},
      {{"*章.scr"}, {"第一章.mes"}, true},
      // Named files, in the programs' order whatever the order given; ASCII letters in either
      // case.
      {{"第一章.scr", "Café.scr", "Глава 2.scr"}, {"Café.mes", "Глава 2.mes", "第一章.mes"}},
      {{"café.scr"}, {"Café.mes"}},
      {{"Глава1.scr", "ソース.scr"}, {"Глава1.mes", "ソース.mes"}, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteScriptsBeyondAscii(dir);
    const std::string prefix = c.absolute ? AbsolutePrefix(dir) : "";
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(prefix + arg);
    std::string expected = kPackerBanner;
    for (const std::string& output : c.outputs)
      expected += Processing(prefix + output);
    const std::string what = ::testing::PrintToString(args);
    const RunResult run = RunProgram(ToolPath("mescomp2"), args, dir.path());
    EXPECT_EQ(run.out, expected) << what;
    EXPECT_EQ(run.exit_code, 0) << what;
    for (const std::string& output : c.outputs) {
      EXPECT_EQ(Unpack(dir.Read(output).value_or("")), ScriptOf(Stem(output) + ".scr"))
          << what << " " << output;
    }
    EXPECT_EQ(dir.Names().size(), kScriptsBeyondAscii.size() + c.outputs.size()) << what;
  }
}

// A named file that is not there fails, also where a program that goes through the code page
// would find another file in its place (?????1.mes, ???.mes, Cafe.mes, Cafe/abc.mes): nothing is
// written and nothing replaced.
TEST_F(Cli, MissingNamedFileBeyondAsciiIsNotFoundAndNothingChanges) {
  const std::string not_found = Report("mesexpand", CheckSite::kOpenInput, "File not found.");
  // Windows tells a missing folder from a missing file.
  const std::string no_folder =
      OnWindows() ? Report("mesexpand", CheckSite::kOpenInput, "Invalid filename.") : not_found;
  const struct {
    const char* mask;
    std::string report;
  } cases[] = {
      {"Глава1.mes", not_found},   {"第一章.mes", not_found},     {"Café.mes", not_found},
      {"Café/abc.mes", no_folder}, {"Андрей/abc.mes", no_folder}, {"資料/abc.mes", no_folder},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.MakeDir("Cafe");
    std::map<std::string, std::string> files;
    for (const std::string stem : {"abcde1", "abc", "Cafe", "Cafe/abc"}) {
      files[stem + ".mes"] = kAbc9Mes;
      files[stem + ".scr"] = "edited " + stem;  // an output that a wrong match would replace
    }
    for (const auto& [name, bytes] : files)
      dir.Write(name, bytes);
    const std::vector<std::string> before = dir.Names();
    const RunResult run = RunProgram(ToolPath("mesexpand"), {c.mask}, dir.path());
    EXPECT_EQ(run.out, kUnpackerBanner + c.report) << c.mask;
    EXPECT_EQ(run.exit_code, 1) << c.mask;
    EXPECT_EQ(run.err, "") << c.mask;
    for (const auto& [name, bytes] : files)
      EXPECT_EQ(dir.Read(name), bytes) << c.mask << ": " << name;
    EXPECT_EQ(dir.Names(), before) << c.mask;
    EXPECT_EQ(dir.Names("Cafe"), (std::vector<std::string>{"abc.mes", "abc.scr"})) << c.mask;
  }
}

// A folder beyond ASCII in a mask, relative or absolute, before a named file or a wildcard: its
// file is read and its output written there, and no other folder is touched (Cafe stands beside
// Café; the second byte of ソ is a backslash in code page 932).
TEST_F(Cli, FoldersWithNamesBeyondAsciiAreReadAndWritten) {
  const std::vector<std::string> folders = {"Cafe", "Café", "Андрей", "ソフト", "資料"};
  // Relative with "/", and on Windows with a backslash; absolute in the system's own spelling.
  const std::string native = OnWindows() ? "\\" : "/";
  std::vector<std::pair<bool, std::string>> spellings = {{false, "/"}, {true, native}};
  if (OnWindows()) spellings.emplace_back(false, "\\");
  for (const std::string& folder : folders) {
    if (folder == "Cafe") continue;  // the look-alike
    for (const auto& [absolute, separator] : spellings) {
      for (const std::string name : {"a.mes", "*.mes"}) {
        ScratchDir dir;
        for (const std::string& each : folders) {
          dir.MakeDir(each);
          dir.Write(each + "/a.mes", Str(mes::testing::LiteralStream(mes::testing::Text(each))));
        }
        const std::string prefix = (absolute ? AbsolutePrefix(dir) : "") + folder + separator;
        const std::string mask = prefix + name;
        const RunResult run = RunProgram(ToolPath("mesexpand"), {mask}, dir.path());
        EXPECT_EQ(run.out, kUnpackerBanner + Processing(prefix + "a.scr")) << mask;
        EXPECT_EQ(run.exit_code, 0) << mask;
        EXPECT_EQ(run.err, "") << mask;
        EXPECT_EQ(dir.Read(folder + "/a.scr"), folder) << mask;
        for (const std::string& other : folders) {
          const std::vector<std::string> expected = other == folder
                                                        ? std::vector<std::string>{"a.mes", "a.scr"}
                                                        : std::vector<std::string>{"a.mes"};
          EXPECT_EQ(dir.Names(other), expected) << mask << ": " << other;
        }
        EXPECT_EQ(dir.Names().size(), folders.size()) << mask;
      }
    }
  }
}

// Paths longer than the 260 characters that the old Windows calls take, through a named file and
// a wildcard, relative and absolute, on both systems.
TEST_F(Cli, PathsOfMoreThan300CharactersWork) {
  std::string relative;
  for (int level = 1; level <= 5; ++level) {
    relative += "folder" + std::to_string(level) + "-" + std::string(57, 'x');
    dir_.MakeDir(relative);
    relative += "/";
  }
  ASSERT_EQ(relative.size(), 330u);
  std::string absolute = AbsolutePrefix(dir_) + relative;
  if (OnWindows()) std::replace(absolute.begin(), absolute.end(), '/', '\\');
  const struct {
    const char* tool;
    std::string mask;
    std::string output;  // in the deep folder
  } cases[] = {
      {"mesexpand", relative + "a.mes", "a.scr"}, {"mesexpand", relative + "*.mes", "a.scr"},
      {"mesexpand", absolute + "a.mes", "a.scr"}, {"mesexpand", absolute + "*.mes", "a.scr"},
      {"mescomp2", relative + "*.scr", "b.mes"},  {"mescomp2", absolute + "b.scr", "b.mes"},
  };
  dir_.Write(relative + "a.mes", kAbc9Mes);
  dir_.Write(relative + "b.scr", "aaaaaaa");
  for (const auto& c : cases) {
    const std::string where = c.mask.substr(0, c.mask.size() - 5);
    const RunResult run = Run(c.tool, {c.mask});
    EXPECT_EQ(run.out, Banner(c.tool) + Processing(where + c.output)) << c.mask;
    EXPECT_EQ(run.exit_code, 0) << c.mask;
    EXPECT_EQ(dir_.Read(relative + c.output), c.output == "a.scr" ? "abcabcabc" : kA7Mes) << c.mask;
    EXPECT_EQ(dir_.Names(relative),
              With(std::vector<std::string>{"a.mes", "b.scr"}, std::string(c.output)))
        << c.mask;
    ::unlink(dir_.At(relative + c.output).c_str());
  }
}

// The lines carry the UTF-8 bytes of the names to a pipe and to a file alike.
TEST_F(Cli, NamesReachRedirectedStandardOutputAsUtf8) {
  for (const char* name : {"Café.mes", "Глава1.mes", "第一章.mes"})
    dir_.Write(name, kAMes);
  const std::string expected = kUnpackerBanner + Processing("Café.scr") + Processing("Глава1.scr") +
                               Processing("第一章.scr");
  EXPECT_EQ(Run("mesexpand").out, expected);
  ScratchDir console;
  const std::string program =
      OnWindows() ? "\"" + FindOnPath("wine") + "\" \"$0\"" : std::string("\"$0\"");
  const RunResult run = RunProgram(
      "/bin/sh", {"-c", "exec " + program + " >\"$1\"", ToolPath("mesexpand"), console.At("out")},
      dir_.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(console.Read("out"), expected);
}

// --- File contents -------------------------------------------------------------------------------

TEST_F(Cli, EmptyFilesGiveEmptyScriptsAndEndTokenStreams) {
  dir_.Write("empty.mes", "");
  dir_.Write("end.mes", kEndOnly);
  RunResult run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("empty.scr") + Processing("end.scr"));
  EXPECT_EQ(dir_.Read("empty.scr"), "");
  EXPECT_EQ(dir_.Read("end.scr"), "");

  // An empty script after one with bytes: no leftover of the earlier file slips in.
  for (const char* packer : {"mescomp2", "mescomp"}) {
    ScratchDir dir;
    dir.Write("a.scr", "abababab");
    dir.Write("b.scr", "");
    run = RunProgram(ToolPath(packer), {}, dir.path());
    EXPECT_EQ(run.out, kPackerBanner + Processing("a.mes") + Processing("b.mes")) << packer;
    EXPECT_EQ(run.exit_code, 0) << packer;
    EXPECT_EQ(dir.Read("b.mes"), kEndOnly) << packer;
  }
}

TEST_F(Cli, ExistingOutputIsReplacedByAShorterOneAndKeepsItsMode) {
  dir_.Write("x.scr", "a");
  dir_.Write("x.mes", std::string(1000, 'O'), 0640);
  const RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out, kPackerBanner + Processing("x.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("x.mes"), kAMes);
  // Permission bits are POSIX's; Windows keeps attributes instead (below).
  if (!OnWindows()) {
    EXPECT_EQ(dir_.Mode("x.mes"), 0640);
  }
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"x.mes", "x.scr"}));
}

// A replaced output keeps its permission bits only: never set-user-ID, set-group-ID or sticky,
// which would give the new owner's program another user's contents (as cp and install do).
TEST_F(Cli, ReplacedOutputDropsSetIdAndStickyBits) {
  if (OnWindows()) GTEST_SKIP() << "permission bits are POSIX's";
  if (!RunningAsRoot()) GTEST_SKIP() << "needs an output owned by another user";
  dir_.Write("x.scr", "a");
  dir_.Write("x.mes", "old", 06777);
  ASSERT_EQ(::chown(dir_.At("x.mes").c_str(), kNobodyId, kNobodyId), 0);
  ASSERT_EQ(::chmod(dir_.At("x.mes").c_str(), 07777), 0);
  const RunResult run = Run("mescomp2");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("x.mes"), kAMes);
  EXPECT_EQ(dir_.Mode("x.mes"), 0777);
}

TEST_F(Cli, ReplacedHiddenOutputStaysHidden) {
  if (!OnWindows()) GTEST_SKIP() << "hidden is an attribute on Windows only; here it is the name";
  dir_.Write("x.scr", "a");
  dir_.Write("x.mes", "old");
  dir_.SetAttribute("x.mes", "+h");
  RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out, kPackerBanner + Processing("x.mes"));
  EXPECT_EQ(dir_.Read("x.mes"), kAMes);
  // A search still skips it.
  run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"x.mes", "x.scr"}));
}

// A file that would be its own output ends the run before anything is written: the input is
// kept as it is.
TEST_F(Cli, InputThatIsItsOwnOutputIsRefusedAndKept) {
  dir_.Write("x.scr", kAbc9Mes, 0600);
  const RunResult run = Run("mesexpand", {"*.scr"});
  EXPECT_EQ(run.out, kUnpackerBanner + Report("mesexpand", CheckSite::kOutputCollision,
                                              "x.scr would be written over itself."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("x.scr"), kAbc9Mes);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"x.scr"});
}

TEST_F(Cli, ReadOnlyInputsAreProcessedNormally) {
  dir_.Write("x.scr", "aaaaaaa", 0444);
  dir_.Write("y.mes", kAbc9Mes, 0444);
  const bool unprivileged = CanRunUnprivileged();
  if (unprivileged) dir_.HandOver();
  RunResult run = Run("mescomp2", {"x.scr"}, Unprivileged(unprivileged));
  EXPECT_EQ(run.out, kPackerBanner + Processing("x.mes"));
  EXPECT_EQ(run.exit_code, 0);
  run = Run("mesexpand", {"y.mes"}, Unprivileged(unprivileged));
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("y.scr"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("x.mes"), kA7Mes);
  EXPECT_EQ(dir_.Read("y.scr"), "abcabcabc");
  EXPECT_EQ(dir_.Mode("x.scr"), 0444);
  EXPECT_EQ(dir_.Mode("y.mes"), 0444);
}

// --- Failures ------------------------------------------------------------------------------------

TEST_F(Cli, FailureOnTheThirdOfFiveFilesKeepsTheFirstTwoAndTouchesNoLaterOne) {
  for (const char digit : std::string("12345")) {
    dir_.Write(std::string{'f', digit, '.', 's', 'c', 'r'}, std::string(digit - '0', 'a'));
  }
  dir_.MakeDir("f3.mes");  // the third output cannot be created
  const RunResult run = Run("mescomp2");
  // Windows refuses a directory in place of a file as access denied.
  const std::string message =
      OnWindows() ? "File access denied." : "I/O error " + std::to_string(EISDIR) + ".";
  EXPECT_EQ(run.out, kPackerBanner + Processing("f1.mes") + Processing("f2.mes") +
                         Report("mescomp2", CheckSite::kCreateOutput, message));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("f1.mes"), kAMes);
  EXPECT_EQ(dir_.Read("f2.mes"), Bin("b0 d8 40 00"));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"f1.mes", "f1.scr", "f2.mes", "f2.scr",
                                                    "f3.mes", "f3.scr", "f4.scr", "f5.scr"}));
  EXPECT_EQ(dir_.Names("f3.mes"), std::vector<std::string>{});
}

TEST_F(Cli, DamagedStreamThatDecodesPastTheOutputBufferIsRefused) {
  dir_.Write("f1.mes", kAMes);
  dir_.Write("f2.mes", RepeatStream(105004));  // exactly what fits
  dir_.Write("f3.mes", RepeatStream(105005));
  dir_.Write("f3.scr", "old");
  dir_.Write("f4.mes", kAMes);
  const std::vector<std::string> before = dir_.Names();
  const RunResult run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("f1.scr") + Processing("f2.scr") +
                         Processing("f3.scr") +
                         Report("mesexpand", CheckSite::kOutputTooLarge,
                                "f3.mes unpacks to more than the 105004 bytes that fit."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("f2.scr"), std::string(105004, 'x'));
  // The old output is intact and no temporary file is left: only f1.scr and f2.scr are new.
  EXPECT_EQ(dir_.Read("f3.scr"), "old");
  std::vector<std::string> expected = before;
  expected.push_back("f1.scr");
  expected.push_back("f2.scr");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_.Names(), expected);
}

// A file-size limit (ulimit -f) is a write that does not fit, not the end of the program.
TEST_F(Cli, WritePastTheFileSizeLimitIsADiskFullFailure) {
  if (OnWindows()) GTEST_SKIP() << "Windows has no file-size limit; Wine's process dies of it";
  dir_.Write("a.mes", kAMes);
  dir_.Write("big.mes", RepeatStream(5000));
  dir_.Write("big.scr", "old");
  dir_.Write("c.mes", kAMes);
  const std::vector<std::string> before = dir_.Names();
  const RunResult run = Run("mesexpand", {}, FileSizeLimit(1000));
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("a.scr") + Processing("big.scr") +
                         Report("mesexpand", CheckSite::kWriteOutput, "Disk full."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("a.scr"), "a");
  EXPECT_EQ(dir_.Read("big.scr"), "old");
  EXPECT_EQ(dir_.Names(), With(before, "a.scr"));
}

// A real full file system: a 64 KB tmpfs, where mounting is allowed (root in CI).
TEST_F(Cli, FullFileSystemIsADiskFullFailure) {
  dir_.MakeDir("small");
  if (::mount("tmpfs", dir_.At("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir_.At("small")};
  dir_.Write("small/a.mes", kAbc9Mes);
  dir_.Write("small/b.mes", RepeatStream(100000));
  dir_.Write("small/b.scr", "old");
  dir_.Write("small/c.mes", kAMes);
  const std::vector<std::string> before = dir_.Names("small");
  const RunResult run = Run("mesexpand", {"small/*.mes"});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("small/a.scr") + Processing("small/b.scr") +
                         Report("mesexpand", CheckSite::kWriteOutput, "Disk full."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("small/a.scr"), "abcabcabc");
  EXPECT_EQ(dir_.Read("small/b.scr"), "old");
  EXPECT_EQ(dir_.Names("small"), With(before, "a.scr"));
}

struct CapacityCase {
  const char* tool;
  const char* name;
  uint32_t capacity;
  uint32_t output_capacity = 0;
};

class InputCapacity : public Cli, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(InputCapacity, FileOfExactlyTheCapacityWorksAndOneByteMoreIsRefused) {
  const CapacityCase& c = GetParam();
  const std::string tool = c.tool;
  const std::string input = c.name;
  const std::string output = tool == "mesexpand" ? "z.scr" : "z.mes";

  // All zeros packs quickly; for the unpacker it is an end token at once.
  dir_.Write(input, std::string(c.capacity, '\0'));
  RunResult run = Run(tool);
  EXPECT_EQ(run.out, Banner(tool) + Processing(output));
  EXPECT_EQ(run.exit_code, 0);
  const std::optional<std::string> written = dir_.Read(output);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(Unpack(*written), tool == "mesexpand" ? "" : std::string(c.capacity, '\0'));

  ASSERT_EQ(::unlink(dir_.At(output).c_str()), 0);
  dir_.Write(input, std::string(c.capacity + 1, '\0'));
  run = Run(tool);
  EXPECT_EQ(run.out, Banner(tool) + Report(tool, CheckSite::kInputTooLarge,
                                           input + " is " + std::to_string(c.capacity + 1) +
                                               " bytes, more than the " +
                                               std::to_string(c.capacity) + " that fit."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{input});
}

INSTANTIATE_TEST_SUITE_P(Tools, InputCapacity,
                         ::testing::Values(CapacityCase{"mescomp2", "z.scr", 105004},
                                           CapacityCase{"mescomp", "z.scr", 65535},
                                           CapacityCase{"mesexpand", "z.mes", 100000}),
                         [](const auto& info) { return std::string(info.param.tool); });

// Random bytes pack badly: 105,004 of them need about 118,131 bytes of stream, more than
// mescomp2 writes, and 65,535 of them about 73,729, more than mescomp's 16-bit count reaches.
class OutputCapacity : public Cli, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(OutputCapacity, ResultOverTheOutputLimitIsRefusedAndNothingIsWritten) {
  const CapacityCase& c = GetParam();
  const std::string tool = c.tool;
  const std::vector<uint8_t> random = mes::testing::RandomBytes(c.capacity, 99);
  dir_.Write("r.scr", Str(random));
  dir_.Write("r.mes", "old");
  const RunResult run = Run(tool);
  const std::string limit = std::to_string(c.output_capacity);
  EXPECT_EQ(run.out, Banner(tool) + Processing("r.mes") +
                         Report(tool, CheckSite::kOutputTooLarge,
                                "r.scr packs to more than the " + limit + " bytes that fit."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("r.mes"), "old");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"r.mes", "r.scr"}));
}

INSTANTIATE_TEST_SUITE_P(Packers, OutputCapacity,
                         ::testing::Values(CapacityCase{"mescomp2", "r.scr", 105004, 100000},
                                           CapacityCase{"mescomp", "r.scr", 65535, 65535}),
                         [](const auto& info) { return std::string(info.param.tool); });

// 88,887 bytes coded as literals alone make a stream of 100,000 bytes: the largest MES file
// mescomp2 writes, and the largest that mesexpand reads.
static_assert(MaxPackedSize(88887) == kMesLimit);
TEST_F(Cli, LargestMesFileIsWrittenAndReadBack) {
  const std::string script = Str(mes::testing::LiteralsOnly(88887, 17));
  dir_.Write("big.scr", script);
  RunResult run = Run("mescomp2");
  EXPECT_EQ(run.out, kPackerBanner + Processing("big.mes"));
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(dir_.Read("big.mes").value_or("").size(), 100000u);
  ASSERT_EQ(::unlink(dir_.At("big.scr").c_str()), 0);
  run = Run("mesexpand");
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("big.scr"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("big.scr"), script);
}

// --- Permissions ---------------------------------------------------------------------------------

TEST_F(Cli, ReadOnlyExistingOutputIsRefusedAndKeepsItsContent) {
  REQUIRE_UNPRIVILEGED();
  dir_.Write("x.scr", "a");
  dir_.Write("x.mes", "old", 0444);
  const std::vector<std::string> before = dir_.Names();
  const RunResult run = RunUnprivileged("mescomp2");
  EXPECT_EQ(run.out,
            kPackerBanner + Report("mescomp2", CheckSite::kCreateOutput, "File access denied."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Read("x.mes"), "old");
  EXPECT_EQ(dir_.Mode("x.mes"), 0444);
  EXPECT_EQ(dir_.Names(), before);
}

TEST_F(Cli, DirectoryThatMayNotBeWrittenIsRefused) {
  REQUIRE_UNPRIVILEGED();
  dir_.Write("x.mes", kAMes);
  dir_.HandOver();
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  const RunResult run = RunUnprivileged("mesexpand");
  EXPECT_EQ(run.out,
            kUnpackerBanner + Report("mesexpand", CheckSite::kCreateOutput, "File access denied."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"x.mes"});
}

// A folder that cannot be listed is no empty folder: the run ends before anything is written.
// One that can be listed and holds no match stays a quiet success.
TEST_F(Cli, FolderThatCannotBeListedEndsTheRunBeforeAnythingIsWritten) {
  const std::string not_found = OnWindows() ? "Invalid filename." : "File not found.";
  const std::string denied = Report("mesexpand", CheckSite::kListDirectory, "File access denied.");
  const struct {
    std::vector<std::string> args;
    std::string out;  // after the banner
    bool unprivileged;
  } cases[] = {
      {{"a.mes", "locked/*.mes", "b.mes"}, denied, true},
      {{"a.mes", "missing/*.mes"},
       Report("mesexpand", CheckSite::kListDirectory, not_found),
       false},
      {{"a.mes", "empty/*.mes"}, Processing("a.scr"), false},
  };
  for (const auto& c : cases) {
    if (c.unprivileged && !CanRunUnprivileged()) continue;
    ScratchDir dir;
    dir.Write("a.mes", kAMes);
    dir.Write("b.mes", kAMes);
    dir.MakeDir("locked");
    dir.MakeDir("empty");
    dir.Write("locked/x.mes", kAMes);
    dir.HandOver();
    ASSERT_EQ(::chmod(dir.At("locked").c_str(), 0333), 0);
    const RunResult run =
        RunProgram(ToolPath("mesexpand"), c.args, dir.path(), Unprivileged(c.unprivileged));
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, kUnpackerBanner + c.out) << what;
    EXPECT_EQ(run.exit_code, c.out.find("Exception") == std::string::npos ? 0 : 1) << what;
    EXPECT_FALSE(dir.Read("b.scr")) << what;
    ::chmod(dir.At("locked").c_str(), 0755);
    EXPECT_FALSE(dir.Read("locked/x.scr")) << what;
  }
  // The current folder itself. Wine starts a program whose current folder it may not read in
  // C:\ instead.
  if (!CanRunUnprivileged() || OnWindows()) return;
  dir_.Write("a.scr", "a");
  dir_.HandOver();
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0333), 0);
  const RunResult run = RunUnprivileged("mescomp2");
  ::chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(run.out,
            kPackerBanner + Report("mescomp2", CheckSite::kListDirectory, "File access denied."));
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(Cli, UnreadableInputIsRefusedBeforeAnyOutput) {
  REQUIRE_UNPRIVILEGED();
  dir_.Write("a.scr", "a");
  dir_.Write("b.scr", "a", 0000);
  dir_.Write("c.scr", "a");
  const RunResult run = RunUnprivileged("mescomp");
  EXPECT_EQ(run.out, kPackerBanner + Processing("a.mes") +
                         Report("mescomp", CheckSite::kOpenInput, "File access denied."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.mes", "a.scr", "b.scr", "c.scr"}));
}

// --- Output names that are symbolic links ----------------------------------------------------

// The link itself is replaced by the new file; what it points to is never written, and only the
// link's directory must be writable.
TEST_F(Cli, OutputNameThatIsASymbolicLinkIsReplacedNotWrittenThrough) {
  if (OnWindows()) GTEST_SKIP() << "POSIX symbolic links; Wine follows them as Windows never sees";
  dir_.Write("null.scr", "a");
  dir_.Write("dir.scr", "aaaaaaa");
  dir_.Write("ro.scr", "a");
  dir_.MakeDir("sub");
  dir_.Write("target.txt", "keep", 0444);
  ASSERT_EQ(::symlink("/dev/null", dir_.At("null.mes").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir_.At("dir.mes").c_str()), 0);
  ASSERT_EQ(::symlink("target.txt", dir_.At("ro.mes").c_str()), 0);
  const bool unprivileged = CanRunUnprivileged();
  if (unprivileged) dir_.HandOver();
  const RunResult run = Run("mescomp2", {}, Unprivileged(unprivileged));
  EXPECT_EQ(run.out,
            kPackerBanner + Processing("dir.mes") + Processing("null.mes") + Processing("ro.mes"));
  EXPECT_EQ(run.exit_code, 0);
  for (const char* output : {"dir.mes", "null.mes", "ro.mes"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir_.At(output).c_str(), &st), 0) << output;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << output;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << output;
  }
  EXPECT_EQ(dir_.Read("null.mes"), kAMes);
  EXPECT_EQ(dir_.Read("dir.mes"), kA7Mes);
  EXPECT_EQ(dir_.Read("ro.mes"), kAMes);
  EXPECT_EQ(dir_.Names("sub"), std::vector<std::string>{});
  EXPECT_EQ(dir_.Read("target.txt"), "keep");
  struct stat null_stat {};
  ASSERT_EQ(::stat("/dev/null", &null_stat), 0);
  EXPECT_TRUE(S_ISCHR(null_stat.st_mode));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"dir.mes", "dir.scr", "null.mes", "null.scr",
                                                    "ro.mes", "ro.scr", "sub", "target.txt"}));
}

// --- Changes while a program runs ----------------------------------------------------------------

// Each program is stopped on its first "Processing " line (see StalledRun): its list is taken and
// its first file read, so a change now is one that the list cannot have seen. It runs on one
// processor, so that no later file has been read ahead of its turn.
class WhileStalled : public Cli {
 protected:
  // a.IN holds abcabcabc; b.IN has 80 bytes and an existing output with the content "old".
  void SetUpFiles(const std::string& tool) {
    tool_ = tool;
    in_ = tool == "mesexpand" ? ".mes" : ".scr";
    out_ = tool == "mesexpand" ? ".scr" : ".mes";
    if (tool == "mesexpand") {
      dir_.Write("a.mes", kAbc9Mes);
      dir_.Write("b.mes", kA7Mes + std::string(75, '\0'));
    } else {
      dir_.Write("a.scr", "abcabcabc");
      dir_.Write("b.scr", std::string(80, 'b'));
    }
    dir_.Write("b" + out_, "old");
    before_ = dir_.Names();
  }

  // Starts the tool and waits until it is stalled; nullptr where the pipe cannot be made small.
  std::unique_ptr<StalledRun> Stall() {
    auto run = std::make_unique<StalledRun>(ToolPath(tool_), std::vector<std::string>{},
                                            dir_.path(), Banner(tool_).size(), false, false, true);
    if (!run->usable()) return nullptr;
    EXPECT_TRUE(run->WaitUntilStalled()) << tool_ << " never stalled on its first line";
    return run;
  }

  // a's output finished, b's old output intact, nothing else new: no temporary file.
  void ExpectFirstDoneAndSecondUntouched() {
    const std::string a_out = dir_.Read("a" + out_).value_or("");
    EXPECT_EQ(tool_ == "mesexpand" ? a_out : Unpack(a_out), "abcabcabc");
    EXPECT_EQ(dir_.Read("b" + out_), "old");
    EXPECT_EQ(dir_.Names(), With(before_, "a" + out_));
  }

  std::string tool_, in_, out_;
  std::vector<std::string> before_;
};

using Change = std::function<void(const ScratchDir&, const std::string& input)>;

struct RaceCase {
  const char* name;
  const char* tool;
  Change change;
  CheckSite site;
  std::string line2;            // "%" stands for the input's name
  const char* added = nullptr;  // a name that the change adds beside the input
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

class InputChangedAfterTheList : public WhileStalled,
                                 public ::testing::WithParamInterface<RaceCase> {};

TEST_P(InputChangedAfterTheList, IsRefusedWithTheReportAndNothingHangs) {
  const RaceCase& c = GetParam();
  SetUpFiles(c.tool);
  const std::unique_ptr<StalledRun> run = Stall();
  if (run == nullptr) GTEST_SKIP() << "no one-page pipe here";
  const std::string input = "b" + in_;
  c.change(dir_, input);
  if (c.added != nullptr) before_ = With(before_, c.added);
  const RunResult result = run->Finish();
  std::string line2 = c.line2;
  if (const size_t at = line2.find('%'); at != std::string::npos) line2.replace(at, 1, input);
  EXPECT_EQ(result.out, Banner(c.tool) + Processing("a" + out_) + Report(c.tool, c.site, line2));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "");
  ExpectFirstDoneAndSecondUntouched();
}

void Remove(const ScratchDir& dir, const std::string& name) {
  ASSERT_EQ(::unlink(dir.At(name).c_str()), 0);
}

const Change kToFifo = [](const ScratchDir& dir, const std::string& input) {
  Remove(dir, input);
  ASSERT_EQ(::mkfifo(dir.At(input).c_str(), 0644), 0);
};
const Change kToLinkToFifo = [](const ScratchDir& dir, const std::string& input) {
  Remove(dir, input);
  ASSERT_EQ(::mkfifo(dir.At("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", dir.At(input).c_str()), 0);
};
const Change kToDirectory = [](const ScratchDir& dir, const std::string& input) {
  Remove(dir, input);
  dir.MakeDir(input);
};
const Change kGrowTo200080 = [](const ScratchDir& dir, const std::string& input) {
  std::string bytes = dir.Read(input).value_or("");
  bytes.resize(200080, 'z');
  dir.Write(input, bytes);
};
const Change kShrink = [](const ScratchDir& dir, const std::string& input) {
  ASSERT_EQ(::truncate(dir.At(input).c_str(), 10), 0);
};

INSTANTIATE_TEST_SUITE_P(
    Changes, InputChangedAfterTheList,
    ::testing::Values(
        RaceCase{"FifoPacker", "mescomp2", kToFifo, CheckSite::kOpenInput, "File not found."},
        RaceCase{"FifoUnpacker", "mesexpand", kToFifo, CheckSite::kOpenInput, "File not found."},
        RaceCase{"LinkToFifo", "mescomp2", kToLinkToFifo, CheckSite::kOpenInput, "File not found.",
                 "fifo"},
        RaceCase{"Directory", "mesexpand", kToDirectory, CheckSite::kOpenInput, "File not found."},
        RaceCase{"GrownPastTheLimitPacker", "mescomp2", kGrowTo200080, CheckSite::kInputTooLarge,
                 "% is 200080 bytes, more than the 105004 that fit."},
        RaceCase{"GrownPastTheLimitFirstGeneration", "mescomp", kGrowTo200080,
                 CheckSite::kInputTooLarge, "% is 200080 bytes, more than the 65535 that fit."},
        RaceCase{"GrownPastTheLimitUnpacker", "mesexpand", kGrowTo200080, CheckSite::kInputTooLarge,
                 "% is 200080 bytes, more than the 100000 that fit."},
        RaceCase{"Shrunk", "mescomp2", kShrink, CheckSite::kReadInput, "Read beyond end of file."}),
    [](const auto& info) { return std::string(info.param.name); });

// Grown within the limit: every byte of the file as it is now is packed, not the part the list
// saw.
TEST_F(WhileStalled, InputGrownWithinTheLimitIsTakenWhole) {
  SetUpFiles("mescomp2");
  const std::unique_ptr<StalledRun> run = Stall();
  if (run == nullptr) GTEST_SKIP() << "no one-page pipe here";
  const std::string grown = std::string(80, 'b') + Str(mes::testing::RandomBytes(200, 3));
  dir_.Write("b.scr", grown);
  const RunResult result = run->Finish();
  EXPECT_EQ(result.out, kPackerBanner + Processing("a.mes") + Processing("b.mes"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Unpack(dir_.Read("b.mes").value_or("")), grown);
}

// Output names that another program takes after the list was made are replaced like existing
// outputs: the one of the file being coded and the one of a later file. The new outputs are
// whole, and no temporary file stays.
TEST_F(WhileStalled, OutputNamesTakenDuringTheRunAreReplaced) {
  SetUpFiles("mescomp2");
  dir_.Write("c.scr", "aaaaaaa");
  before_ = dir_.Names();
  const std::unique_ptr<StalledRun> run = Stall();
  if (run == nullptr) GTEST_SKIP() << "no one-page pipe here";
  dir_.Write("a.mes", "taken");
  dir_.Write("c.mes", "taken");
  const RunResult result = run->Finish();
  EXPECT_EQ(result.out,
            kPackerBanner + Processing("a.mes") + Processing("b.mes") + Processing("c.mes"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Unpack(dir_.Read("a.mes").value_or("")), "abcabcabc");
  EXPECT_EQ(Unpack(dir_.Read("b.mes").value_or("")), std::string(80, 'b'));
  EXPECT_EQ(Unpack(dir_.Read("c.mes").value_or("")), "aaaaaaa");
  EXPECT_EQ(dir_.Names(), With(With(before_, "a.mes"), "c.mes"));
}

// As an ordinary user, an output name that another user takes during the run with a file that
// may not be written is refused as it would have been at the start, and left as it is.
TEST_F(WhileStalled, ReadOnlyOutputThatAppearsDuringTheRunIsRefused) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs a user without the power to override modes";
  SetUpFiles("mescomp2");
  dir_.Write("c.scr", "aaaaaaa");
  dir_.HandOver();
  before_ = dir_.Names();
  StalledRun run(ToolPath("mescomp2"), {}, dir_.path(), kPackerBanner.size(), false, true);
  if (!run.usable()) GTEST_SKIP() << "no one-page pipe here";
  ASSERT_TRUE(run.WaitUntilStalled());
  dir_.Write("c.mes", "taken", 0444);
  const RunResult result = run.Finish();
  EXPECT_EQ(result.out, kPackerBanner + Processing("a.mes") + Processing("b.mes") +
                            Processing("c.mes") +
                            Report("mescomp2", CheckSite::kCommitOutput, "File access denied."));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(dir_.Read("c.mes"), "taken");
  EXPECT_EQ(dir_.Mode("c.mes"), OnWindows() ? dir_.Mode("c.mes") : 0444);
  EXPECT_EQ(dir_.Names(), With(With(before_, "a.mes"), "c.mes"));
}

// The file being coded grows before its output takes its place: the old output stays.
class ChangedWhileCoded : public WhileStalled, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChangedWhileCoded, InputIsRefusedAndTheOldOutputStays) {
  const std::string tool = GetParam();
  SetUpFiles(tool);
  dir_.Write("a" + out_, "old a");
  before_ = dir_.Names();
  const std::unique_ptr<StalledRun> run = Stall();
  if (run == nullptr) GTEST_SKIP() << "no one-page pipe here";
  {
    std::ofstream append(dir_.At("a" + in_), std::ios::binary | std::ios::app);
    append << "more";
  }
  const RunResult result = run->Finish();
  EXPECT_EQ(result.out, Banner(tool) + Processing("a" + out_) +
                            Report(tool, CheckSite::kCommitOutput,
                                   "a" + in_ + " changed size while it was read."));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(dir_.Read("a" + out_), "old a");
  EXPECT_EQ(dir_.Read("b" + out_), "old");
  EXPECT_EQ(dir_.Names(), before_);
}

INSTANTIATE_TEST_SUITE_P(Tools, ChangedWhileCoded,
                         ::testing::Values("mescomp2", "mescomp", "mesexpand"));

// Ended while its temporary output exists: nothing is left beside the outputs, and the old
// output keeps its content. Where the file system offers unnamed temporary files, even SIGKILL
// leaves nothing; where /proc cannot show the descriptor to name it by, the tools fall back to
// a named one, which the handler of the other signals removes.
TEST_F(WhileStalled, SignalThatEndsTheProgramLeavesNoTemporaryFile) {
  const int unnamed_probe = ::open(dir_.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  const bool unnamed_files = unnamed_probe >= 0;
  if (unnamed_files) ::close(unnamed_probe);
  // The Windows programs always name their temporary file, and there Ctrl-C is the one signal
  // that a program sees (Wine hands SIGINT to the console control handler; it ends a program
  // with STATUS_CONTROL_C_EXIT, exit code 58 in its low byte). Wine ends a program on SIGTERM
  // or SIGHUP as Windows' TerminateProcess does, unseen, and the named temporary file stays.
  const bool windows = OnWindows();
  int runs = 0;
  for (const bool named : {false, true}) {
    if (windows ? !named : named ? !CanHideProc() : !unnamed_files) continue;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      if (named && signal_number == SIGKILL) continue;  // no handler sees it
      if (windows && signal_number != SIGINT) continue;
      SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + strsignal(signal_number));
      ScratchDir dir;
      dir.Write("a.scr", "abcabcabc");
      dir.Write("a.mes", "old");
      const std::vector<std::string> before = dir.Names();
      StalledRun run(ToolPath("mescomp2"), {}, dir.path(), kPackerBanner.size(), named && !windows);
      if (!run.usable()) GTEST_SKIP() << "no one-page pipe here";
      ASSERT_TRUE(run.WaitUntilStalled());
      // The temporary file has a name only where it must.
      EXPECT_EQ(dir.Names().size(), before.size() + (named ? 1 : 0));
      const RunResult result = run.EndBy(signal_number);
      EXPECT_EQ(result.exit_code, windows ? 0xC000013A & 0xFF : 128 + signal_number);
      EXPECT_EQ(result.out, kPackerBanner);
      EXPECT_EQ(dir.Read("a.mes"), "old");
      EXPECT_EQ(dir.Names(), before);
      ++runs;
    }
  }
  if (runs == 0) GTEST_SKIP() << "neither unnamed temporary files nor a way to hide /proc";
}

// Whether the programs run under AddressSanitizer (built as this test is), which cannot start
// under a limit of the address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// "s" and the number: names that sort as the numbers do, for numbers of one width.
// A packer that the system gives no thread (no room for a thread's stack), or not the memory to
// split a file, as under a small `ulimit -v`, codes on its own thread and writes the same bytes.
TEST_F(Cli, PackersThatGetNoThreadsCodeOnTheirOwnThread) {
  if (OnWindows()) GTEST_SKIP() << "Linux resource limits";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
  const std::string script = Str(mes::testing::EnglishLikeText(60000, 5));
  const struct {
    uint64_t stack_size;
    uint64_t memory_limit;
  } limits[] = {{uint64_t{2} << 30, uint64_t{3} << 29}, {8 << 20, 20 << 20}};
  for (const char* tool : {"mescomp2", "mescomp"}) {
    for (const auto& limit : limits) {
      ScratchDir plain, limited;
      plain.Write("a.scr", script);
      limited.Write("a.scr", script);
      const RunResult expected = RunProgram(ToolPath(tool), {}, plain.path());
      RunOptions options;
      options.stack_size = limit.stack_size;
      options.memory_limit = limit.memory_limit;
      const RunResult run = RunProgram(ToolPath(tool), {}, limited.path(), options);
      const std::string what = std::string(tool) + " in " + std::to_string(limit.memory_limit);
      EXPECT_EQ(run.exit_code, 0) << what;
      EXPECT_EQ(run.out, expected.out) << what;
      EXPECT_TRUE(limited.Read("a.mes") == plain.Read("a.mes")) << what << ": other bytes";
    }
  }
}

// A run of many files on every processor takes as many threads, files in flight and coders as
// the address space holds, down to the program's thread alone: the same outputs in every limit.
TEST_F(Cli, RunsOfManyFilesTakeAsManyThreadsAsTheMemoryHolds) {
  if (OnWindows()) GTEST_SKIP() << "Linux resource limits";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
  ScratchDir scripts;
  const std::vector<std::string> stems = WriteLeaningScripts(scripts, 60, 3);
  ScratchDir streams;
  for (const std::string& stem : stems)
    streams.Write(stem + ".scr", scripts.Read(stem + ".scr").value_or(""));
  ASSERT_EQ(RunProgram(ToolPath("mescomp2"), {}, streams.path()).exit_code, 0);
  for (const std::string& stem : stems)
    ASSERT_EQ(::unlink(streams.At(stem + ".scr").c_str()), 0);
  const struct {
    std::string tool;
    std::vector<std::string> args;
    const ScratchDir* inputs;
  } cases[] = {{"mescomp2", {}, &scripts},
               {"mescomp2", {"--best"}, &scripts},
               {"mescomp", {}, &scripts},
               {"mesexpand", {}, &streams}};
  for (const auto& c : cases) {
    const auto fresh = [&](ScratchDir& dir) {
      for (const std::string& name : c.inputs->Names())
        dir.Write(name, c.inputs->Read(name).value_or(""));
    };
    ScratchDir plain;
    fresh(plain);
    const RunResult expected = RunProgram(ToolPath(c.tool), c.args, plain.path());
    ASSERT_EQ(expected.exit_code, 0);
    for (const uint64_t megabytes : {15, 25, 40, 60, 90}) {
      const std::string what =
          c.tool + (c.args.empty() ? "" : " --best") + " in " + std::to_string(megabytes) + " MB";
      ScratchDir limited;
      fresh(limited);
      RunOptions options;
      options.memory_limit = megabytes << 20;
      const RunResult run = RunProgram(ToolPath(c.tool), c.args, limited.path(), options);
      EXPECT_EQ(run.exit_code, 0) << what;
      EXPECT_EQ(run.out, expected.out) << what;
      EXPECT_TRUE(Contents(limited) == Contents(plain)) << what << ": other bytes";
    }
  }
}

// Memory that cannot be had ends the run with the failure report, after the lines before it,
// and leaves no temporary file: here copies of the masks do not fit beside the program.
TEST_F(Cli, MemoryThatCannotBeHadEndsTheRunWithTheReport) {
  if (OnWindows()) GTEST_SKIP() << "Linux resource limits";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
  dir_.Write("a.mes", kAMes);
  RunOptions options;
  options.stack_size = uint64_t{64} << 20;  // room for the 5 MB of arguments below
  // The least address space in which the program starts and prints its version, to 64 KiB.
  const auto starts = [&](uint64_t limit) {
    options.memory_limit = limit;
    return RunProgram(ToolPath("mesexpand"), {"--version"}, dir_.path(), options).exit_code == 0;
  };
  uint64_t low = 1 << 20, high = uint64_t{1} << 30;
  ASSERT_TRUE(starts(high));
  while (high - low > (64 << 10)) {
    const uint64_t middle = low + (high - low) / 2;
    (starts(middle) ? high : low) = middle;
  }
  // 5 MB of masks, which the process holds once as it starts: room for them and 2 MB more.
  std::vector<std::string> args = {"a.mes"};
  for (int i = 0; i < 40; ++i)
    args.push_back(std::string((128 << 10) - 8, static_cast<char>('b' + i % 20)) + "*.mes");
  options.memory_limit = high + (7 << 20);
  const RunResult run = RunProgram(ToolPath("mesexpand"), args, dir_.path(), options);
  const std::string report = Report("mesexpand", CheckSite::kOutOfMemory, "Out of memory.");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out == report || run.out == kUnpackerBanner + report) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"a.mes"});
}

// Names in `dir` of the tools' hidden temporary naming.
std::vector<std::string> TemporaryNames(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.Names()) {
    if (name.starts_with(".mes-output-")) names.push_back(name);
  }
  return names;
}

// SIGKILL gives no program a chance to clean up. An output that replaces an old one has a hidden
// name for a moment (and all of them have one where /proc cannot name a descriptor), so a kill
// may leave it; the next run that writes in the folder removes it. Every output holds its old
// bytes or its new ones all along.
TEST_F(Cli, KilledRunsLeaveNothingOnceTheNextRunIsDone) {
  std::map<std::string, std::string> scripts;
  for (int i = 0; i < 300; ++i) {
    const std::string stem = NumberedStem(1000 + i);
    scripts[stem] = Str(mes::testing::EnglishLikeText(1200, static_cast<uint32_t>(i)));
    dir_.Write(stem + ".scr", scripts[stem]);
    dir_.Write(stem + ".mes", "old");
  }
  const auto check_outputs = [&] {
    for (const auto& [stem, script] : scripts) {
      const std::string mes = dir_.Read(stem + ".mes").value_or("");
      if (mes != "old") {
        EXPECT_EQ(Unpack(mes), script) << stem;
      }
    }
  };
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  size_t left = 0;
  for (int kill = 0; kill < 16; ++kill) {
    const bool hide_proc = kill % 2 == 1 && !OnWindows() && CanHideProc();
    const pid_t pid = StartProgram(ToolPath("mescomp2"), {}, dir_.path(), null_fd, hide_proc);
    ::usleep(static_cast<useconds_t>((OnWindows() ? 40000 : 2000) + kill * 3000));
    ::kill(pid, SIGKILL);
    const int exit_code = WaitFor(pid);
    EXPECT_TRUE(exit_code == 128 + SIGKILL || exit_code == 0) << exit_code;
    left = std::max(left, TemporaryNames(dir_).size());
    check_outputs();
  }
  ::close(null_fd);
  std::cout << "most hidden temporary files left after a kill: " << left << "\n";
  const RunResult run = Run("mescomp2");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(TemporaryNames(dir_), std::vector<std::string>{});
  check_outputs();
  for (const auto& [stem, script] : scripts)
    EXPECT_EQ(Unpack(dir_.Read(stem + ".mes").value_or("")), script) << stem;
}

// Only the tools' own leftovers go: a name of the naming whose process still runs, one that
// another user owns, and names that only look alike stay.
TEST_F(Cli, NextRunRemovesOnlyLeftoversOfProcessesThatAreGone) {
  if (OnWindows()) GTEST_SKIP() << "process numbers and owners of Linux files";
  dir_.Write("a.scr", "a");
  const std::string running = ".mes-output-" + std::to_string(::getpid()) + "-1";
  for (const std::string& name :
       {std::string(".mes-output-2147483646-1"), running, std::string(".mes-output-1x-1"),
        std::string(".mes-output-2147483646-1.mes"), std::string(".mes-output-2147483645-2")}) {
    dir_.Write(name, "left");
  }
  if (RunningAsRoot()) {
    ASSERT_EQ(::chown(dir_.At(".mes-output-2147483645-2").c_str(), kNobodyId, kNobodyId), 0);
  }
  const RunResult run = Run("mescomp2");
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> expected = {".mes-output-1x-1", ".mes-output-2147483646-1.mes", running,
                                       "a.mes", "a.scr"};
  if (RunningAsRoot()) expected.push_back(".mes-output-2147483645-2");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_.Names(), expected);
}

// Lines kept back for a log file reach it when a signal ends the run: each file whose output is
// in place has its line, and the log ends with a whole line.
// Many files are in flight when the signal comes (their temporary outputs made, named ones too
// where /proc cannot name an unnamed file): none of them stays.
TEST_F(Cli, LinesKeptBackReachTheLogWhenASignalEndsTheRun) {
  if (OnWindows()) GTEST_SKIP() << "Wine ends a program on these signals unseen";
  for (const bool hide_proc : {false, true}) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (hide_proc ? ", named" : ""));
      ScratchDir dir;
      std::vector<std::string> stems;
      for (int i = 0; i < 3000; ++i) {
        stems.push_back(NumberedStem(10000 + i));
        dir.Write(stems.back() + ".scr", Str(mes::testing::EnglishLikeText(600, i)));
      }
      ScratchDir log_dir;
      const int log_fd =
          ::open(log_dir.At("log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(log_fd, 0);
      const pid_t pid = StartProgram(ToolPath("mescomp2"), {}, dir.path(), log_fd, hide_proc);
      ::close(log_fd);
      const auto outputs = [&] {
        size_t count = 0;
        for (const std::string& stem : stems)
          count += dir.Read(stem + ".mes").has_value() ? 1 : 0;
        return count;
      };
      for (int waited = 0; waited < 10000 && outputs() < 20; ++waited)
        ::usleep(1000);
      ::kill(pid, signal_number);
      const int exit_code = WaitFor(pid);
      if (exit_code == 0) GTEST_SKIP() << "the run ended before the signal";
      EXPECT_EQ(exit_code, 128 + signal_number);
      const size_t placed = outputs();
      EXPECT_GE(placed, 20u);
      std::string expected = kPackerBanner;
      size_t lines = 0;
      const std::string log = log_dir.Read("log.txt").value_or("");
      while (lines < stems.size() && expected.size() < log.size()) {
        expected += Processing(stems[lines] + ".mes");
        ++lines;
      }
      EXPECT_EQ(log, expected);
      // A line is written before its output takes its place.
      EXPECT_TRUE(lines == placed || lines == placed + 1) << lines << " lines, " << placed;
      // Nothing but the scripts and the outputs in place: no temporary output of a file in
      // flight, and the outputs are those of the first files of the list.
      std::vector<std::string> left = dir.Names();
      std::vector<std::string> expected_names;
      for (size_t i = 0; i < stems.size(); ++i) {
        expected_names.push_back(stems[i] + ".scr");
        if (i < placed) expected_names.push_back(stems[i] + ".mes");
      }
      std::sort(expected_names.begin(), expected_names.end());
      EXPECT_EQ(left, expected_names);
    }
  }
}

// Paths longer than the system takes whole (PATH_MAX, 4,096 bytes): opened a directory at a time.
// Relative and absolute, a new output and one that replaces an old one.
TEST_F(Cli, PathsLongerThanTheSystemTakesWholeWork) {
  if (OnWindows()) GTEST_SKIP() << "Windows paths end at 32,767 characters";
  std::string deep;
  int fd = ::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 24; ++level) {
    const std::string name = std::to_string(level) + std::string(200, 'd');
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    deep += name + "/";
  }
  ASSERT_GT(deep.size(), 4096u);
  // The deepest folder's files through a short path.
  const std::string bottom = "/proc/self/fd/" + std::to_string(fd) + "/";
  const auto read = [&](const std::string& name) {
    std::ifstream in(bottom + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(bottom + name, std::ios::binary) << bytes;
  };
  write("a.mes", kAbc9Mes);
  write("b.scr", "aaaaaaa");
  write("b.mes", "old");
  for (const std::string& prefix : {deep, dir_.path() + "/" + deep}) {
    const RunResult unpack = Run("mesexpand", {prefix + "a.mes"});
    EXPECT_EQ(unpack.out, kUnpackerBanner + Processing(prefix + "a.scr"));
    EXPECT_EQ(unpack.exit_code, 0);
    EXPECT_EQ(read("a.scr"), "abcabcabc");
    const RunResult pack = Run("mescomp2", {prefix + "*.scr"});
    EXPECT_EQ(pack.out,
              kPackerBanner + Processing(prefix + "a.mes") + Processing(prefix + "b.mes"));
    EXPECT_EQ(pack.exit_code, 0);
    EXPECT_EQ(read("b.mes"), kA7Mes);
    std::filesystem::remove(bottom + "a.scr");
    write("b.mes", "old");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(bottom))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mes", "b.mes", "b.scr"}));
  ::close(fd);
}

// Where /proc cannot show the descriptor, the named temporary file is used, and a normal run
// still leaves only its outputs.
TEST_F(Cli, NamedTemporaryFileFallbackWritesTheSameOutputs) {
  if (OnWindows()) GTEST_SKIP() << "the Windows programs always use a named temporary file";
  if (!CanHideProc()) GTEST_SKIP() << "cannot hide the descriptors in /proc here";
  dir_.Write("a.scr", "abcabcabc");
  dir_.Write("b.scr", "aaaaaaa");
  dir_.Write("b.mes", "old", 0600);
  StalledRun run(ToolPath("mescomp2"), {}, dir_.path(), kPackerBanner.size(), true);
  if (!run.usable()) GTEST_SKIP() << "no one-page pipe here";
  ASSERT_TRUE(run.WaitUntilStalled());
  const RunResult result = run.Finish();
  EXPECT_EQ(result.out, kPackerBanner + Processing("a.mes") + Processing("b.mes"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Unpack(dir_.Read("a.mes").value_or("")), "abcabcabc");
  EXPECT_EQ(dir_.Read("b.mes"), kA7Mes);
  EXPECT_EQ(dir_.Mode("b.mes"), 0600);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.mes", "a.scr", "b.mes", "b.scr"}));
}

// A closed pipe on standard output is a failed console line: the normal failure path runs.
TEST_F(WhileStalled, ClosedPipeIsAFailedLineAndLeavesNoTemporaryFile) {
  SetUpFiles("mescomp2");
  dir_.Write("a.mes", "old a");
  before_ = dir_.Names();
  const std::unique_ptr<StalledRun> run = Stall();
  if (run == nullptr) GTEST_SKIP() << "no one-page pipe here";
  run->CloseReader();
  const RunResult result = run->Finish();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir_.Read("a.mes"), "old a");
  EXPECT_EQ(dir_.Names(), before_);
}

// --- Round trips ---------------------------------------------------------------------------------

class RoundTrip : public Cli, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoundTrip, EveryByteOfAFolderOfScriptsComesBack) {
  const std::string packer = GetParam();
  // Related texts give the first-generation packer matches into what the files before left in the
  // ring.
  const std::map<std::string, std::string> scripts = {
      {"intro.scr", Str(mes::testing::EnglishLikeText(3000, 1))},
      {"Battle.SCR", Str(mes::testing::ScriptLikeBinary(2500, 2))},
      {"end.scr", Str(mes::testing::EnglishLikeText(1800, 3))},
      {"a.b.scr", Str(mes::testing::RandomBytes(1500, 4))},
      {"zeros.scr", std::string(2000, '\0')},
      {"one.scr", "Q"},
      {"map.scr", Str(mes::testing::RandomBytes(3500, 5, 4))},
  };
  for (const auto& [name, bytes] : scripts)
    dir_.Write(name, bytes);

  const RunResult pack = Run(packer);
  EXPECT_EQ(pack.exit_code, 0) << pack.out;
  for (const auto& [name, bytes] : scripts)
    ASSERT_EQ(::unlink(dir_.At(name).c_str()), 0);
  const RunResult unpack = Run("mesexpand");
  EXPECT_EQ(unpack.exit_code, 0) << unpack.out;

  // Both runs take the files in the same order.
  const std::string order =
      "Processing a.b.$\r\nProcessing Battle.$\r\nProcessing end.$\r\n"
      "Processing intro.$\r\nProcessing map.$\r\nProcessing one.$\r\n"
      "Processing zeros.$\r\n";
  auto with = [&](const std::string& extension) {
    std::string text = order;
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$'))
      text.replace(at, 1, extension);
    return text;
  };
  EXPECT_EQ(pack.out, kPackerBanner + with("mes"));
  EXPECT_EQ(unpack.out, kUnpackerBanner + with("scr"));

  for (const auto& [name, bytes] : scripts) {
    const std::string back = name.substr(0, name.rfind('.')) + ".scr";
    const std::optional<std::string> got = dir_.Read(back);
    ASSERT_TRUE(got.has_value()) << back;
    EXPECT_TRUE(*got == bytes) << back << ": " << got->size() << " bytes, " << bytes.size()
                               << " expected";
  }
}

INSTANTIATE_TEST_SUITE_P(Packers, RoundTrip, ::testing::Values("mescomp2", "mescomp"));

// --- Across platforms ----------------------------------------------------------------------------

// Packs `scripts` with `packer` on Linux and on Windows, in two folders; the MES files must be the
// same. Then each platform unpacks, in one run, what the other wrote, and gets every script back.
void PackOnEachPlatformAndUnpackOnTheOther(const std::string& packer,
                                           const std::map<std::string, std::string>& scripts) {
  ScratchDir linux_dir, windows_dir;
  for (const auto& [name, bytes] : scripts) {
    linux_dir.Write(name, bytes);
    windows_dir.Write(name, bytes);
  }
  const RunResult linux_pack = RunProgram(NativeToolPath(packer), {}, linux_dir.path());
  const RunResult windows_pack = RunProgram(ToolPath(packer), {}, windows_dir.path());
  EXPECT_EQ(linux_pack.exit_code, 0) << linux_pack.out;
  EXPECT_EQ(windows_pack.out, linux_pack.out);
  EXPECT_EQ(windows_pack.exit_code, 0);
  for (const auto& [name, bytes] : scripts) {
    const std::string mes = name.substr(0, name.rfind('.')) + ".mes";
    EXPECT_TRUE(windows_dir.Read(mes) == linux_dir.Read(mes)) << mes << " differs";
    ASSERT_EQ(::unlink(linux_dir.At(name).c_str()), 0);
    ASSERT_EQ(::unlink(windows_dir.At(name).c_str()), 0);
  }

  // Each platform unpacks what the other wrote.
  const RunResult on_windows = RunProgram(ToolPath("mesexpand"), {}, linux_dir.path());
  const RunResult on_linux = RunProgram(NativeToolPath("mesexpand"), {}, windows_dir.path());
  EXPECT_EQ(on_windows.exit_code, 0) << on_windows.out;
  EXPECT_EQ(on_linux.out, on_windows.out);
  for (const auto& [name, bytes] : scripts) {
    EXPECT_TRUE(linux_dir.Read(name) == bytes) << name << " unpacked on Windows";
    EXPECT_TRUE(windows_dir.Read(name) == bytes) << name << " unpacked on Linux";
  }
}

// Both packers write the same MES files on Linux and on Windows, and what one platform wrote the
// other unpacks, in one run of several files (the first-generation streams copy across files).
TEST_P(RoundTrip, MesFilesWrittenOnOnePlatformUnpackOnTheOther) {
  if (!OnWindows()) GTEST_SKIP() << "needs the Windows programs (tests/wine-check.sh)";
  PackOnEachPlatformAndUnpackOnTheOther(
      GetParam(), {
                      {"Intro.scr", Str(mes::testing::EnglishLikeText(2500, 11))},
                      {"battle.scr", Str(mes::testing::ScriptLikeBinary(2000, 12))},
                      {"end.scr", Str(mes::testing::EnglishLikeText(1500, 13))},
                  });
}

// The same with names beyond ASCII, which both platforms take in one order: by their UTF-8 bytes,
// chéri.scr comes before chœur.scr, which copies from it (in code page 1252 œ, 9C, sorts before
// é, E9). Latin names apart from the others, so that each folder shows its own fault.
TEST_P(RoundTrip, NamesBeyondAsciiUnpackOnTheOtherPlatform) {
  if (!OnWindows()) GTEST_SKIP() << "needs the Windows programs (tests/wine-check.sh)";
  const std::string cheri = Str(mes::testing::EnglishLikeText(2500, 21));
  const std::string glava = Str(mes::testing::EnglishLikeText(2000, 22));
  {
    SCOPED_TRACE("Latin names");
    PackOnEachPlatformAndUnpackOnTheOther(
        GetParam(), {
                        {"Café.scr", Str(mes::testing::ScriptLikeBinary(1500, 23))},
                        {"chéri.scr", cheri},
                        {"chœur.scr", cheri.substr(0, 1800) + "fin"},
                    });
  }
  {
    SCOPED_TRACE("Cyrillic and Japanese names");
    PackOnEachPlatformAndUnpackOnTheOther(
        GetParam(), {
                        {"Глава1.scr", glava},
                        {"Глава2.scr", glava.substr(500, 1200) + "конец"},
                        {"ソース.scr", glava.substr(0, 900)},
                        {"表紙.scr", Str(mes::testing::ScriptLikeBinary(1200, 24))},
                        {"第一章.scr", glava.substr(100, 1500)},
                    });
  }
}

// --- An output directory (-o DIR) ---------------------------------------------------------------

// The separator that a program puts between the output directory and a name.
std::string Separator() {
  return OnWindows() ? "\\" : "/";
}

// Every output goes into DIR, whichever folder its input is in and however DIR is given; nothing
// is written beside the inputs.
TEST_F(Cli, OutputDirectoryTakesEveryOutputUnderItsOwnName) {
  const std::string sep = Separator();
  const struct {
    std::vector<std::string> args;
    std::string directory;             // where the outputs must be, in the scratch directory
    std::vector<std::string> outputs;  // as the "Processing " lines show them
  } cases[] = {
      {{"-o", "work"}, "work", {"work" + sep + "a.scr"}},
      {{"--output-dir", "work", "a.mes", "data/*.mes"},
       "work",
       {"work" + sep + "a.scr", "work" + sep + "b.scr", "work" + sep + "c.scr"}},
      // A directory that ends in a separator gets no second one.
      {{"data/*.mes", "--output-dir=work/"}, "work", {"work/b.scr", "work/c.scr"}},
      {{"-o", ".", "data/c.mes"}, "", {"." + sep + "c.scr"}},
      {{"-o", "data", "a.mes"}, "data", {"data" + sep + "a.scr"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("a.mes", kAbc9Mes);
    dir.MakeDir("data");
    dir.Write("data/b.mes", kA7Mes);
    dir.Write("data/c.mes", kAMes);
    dir.MakeDir("work");
    const std::vector<std::string> here = dir.Names(), data = dir.Names("data");
    const std::string what = ::testing::PrintToString(c.args);
    const RunResult run = RunProgram(ToolPath("mesexpand"), c.args, dir.path());
    std::string expected = kUnpackerBanner;
    std::vector<std::string> written;
    for (const std::string& output : c.outputs) {
      expected += Processing(output);
      written.push_back(output.substr(output.size() - 5));
    }
    EXPECT_EQ(run.out, expected) << what;
    EXPECT_EQ(run.exit_code, 0) << what;
    EXPECT_EQ(run.err, "") << what;
    std::vector<std::string> in_directory = c.directory == "data" ? data
                                            : c.directory.empty() ? here
                                                                  : std::vector<std::string>{};
    for (const std::string& name : written)
      in_directory = With(in_directory, name);
    EXPECT_EQ(dir.Names(c.directory), in_directory) << what;
    if (c.directory != "") {
      EXPECT_EQ(dir.Names(), here) << what;
    }
    if (c.directory != "data") {
      EXPECT_EQ(dir.Names("data"), data) << what;
    }
    const std::string at = c.directory.empty() ? "" : c.directory + "/";
    for (const auto& [name, script] :
         {std::pair{"a.scr", "abcabcabc"}, {"b.scr", "aaaaaaa"}, {"c.scr", "a"}}) {
      if (std::find(written.begin(), written.end(), name) == written.end()) continue;
      EXPECT_EQ(dir.Read(at + name), script) << what << " " << name;
    }
  }
  // An absolute directory.
  dir_.Write("a.mes", kAbc9Mes);
  dir_.MakeDir("work");
  const std::string work = AbsolutePrefix(dir_) + "work";
  const RunResult run = Run("mesexpand", {"-o", work});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing(work + sep + "a.scr"));
  EXPECT_EQ(dir_.Read("work/a.scr"), "abcabcabc");
}

// The packers write into DIR the same bytes that they write beside the scripts, with --best too;
// mescomp takes the option though it takes no mask.
TEST_F(Cli, PackersWriteIntoTheOutputDirectoryTheBytesTheyWriteBesideTheScripts) {
  const std::map<std::string, std::string> scripts = {
      {"a.scr", Str(mes::testing::EnglishLikeText(3000, 31))},
      {"b.scr", Str(mes::testing::EnglishLikeText(2000, 31))},
      {"c.scr", Str(mes::testing::ScriptLikeBinary(5000, 32))},
  };
  const struct {
    const char* tool;
    std::vector<std::string> options;
  } cases[] = {{"mescomp2", {}}, {"mescomp2", {"--best"}}, {"mescomp", {}}};
  for (const auto& c : cases) {
    ScratchDir beside, into;
    for (const auto& [name, bytes] : scripts) {
      beside.Write(name, bytes);
      into.Write(name, bytes);
    }
    into.MakeDir("out");
    const std::string what = c.tool + ::testing::PrintToString(c.options);
    ASSERT_EQ(RunProgram(ToolPath(c.tool), c.options, beside.path()).exit_code, 0) << what;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "out"});
    const RunResult run = RunProgram(ToolPath(c.tool), args, into.path());
    const std::string out = "out" + Separator();
    EXPECT_EQ(run.out, kPackerBanner + Processing(out + "a.mes") + Processing(out + "b.mes") +
                           Processing(out + "c.mes"))
        << what;
    EXPECT_EQ(run.exit_code, 0) << what;
    EXPECT_EQ(into.Names(), (std::vector<std::string>{"a.scr", "b.scr", "c.scr", "out"})) << what;
    for (const char* mes : {"a.mes", "b.mes", "c.mes"}) {
      EXPECT_TRUE(into.Read(std::string("out/") + mes) == beside.Read(mes)) << what << " " << mes;
    }
  }
}

// A translator's round trip: the game's MES files unpacked into a work folder, a script edited
// there, and the scripts packed back into the game's folder, whose files then unpack alike in any
// order.
TEST_F(Cli, RoundTripThroughAWorkFolder) {
  const std::string intro = Str(mes::testing::EnglishLikeText(2500, 41));
  const std::string night = intro.substr(500, 1500) + "The end.";
  dir_.MakeDir("game");
  dir_.MakeDir("work");
  dir_.Write("game/intro.scr", intro);
  dir_.Write("game/night.scr", night);
  ASSERT_EQ(RunProgram(ToolPath("mescomp"), {}, dir_.At("game")).exit_code, 0);
  ASSERT_EQ(::unlink(dir_.At("game/intro.scr").c_str()), 0);
  ASSERT_EQ(::unlink(dir_.At("game/night.scr").c_str()), 0);

  const std::string sep = Separator();
  RunResult run = Run("mesexpand", {"-o", "work", "game/*.mes"});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("work" + sep + "intro.scr") +
                         Processing("work" + sep + "night.scr"));
  EXPECT_EQ(dir_.Read("work/intro.scr"), intro);
  EXPECT_EQ(dir_.Read("work/night.scr"), night);
  dir_.Write("work/night.scr", night + " Really.");

  run = Run("mescomp2", {"-o", "game", "work/*.scr"});
  EXPECT_EQ(run.out, kPackerBanner + Processing("game" + sep + "intro.mes") +
                         Processing("game" + sep + "night.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Names("game"), (std::vector<std::string>{"intro.mes", "night.mes"}));
  run = Run("mesexpand", {"-o", "work", "game/night.mes"});
  EXPECT_EQ(dir_.Read("work/night.scr"), night + " Really.");
}

// Old outputs in DIR are replaced as outputs beside the inputs are: whole, keeping their
// permission bits, and with no temporary file left behind; other files there stay as they are.
TEST_F(Cli, OutputDirectoryOfOldOutputsHasThemReplaced) {
  dir_.Write("a.mes", kAbc9Mes);
  dir_.Write("b.mes", kA7Mes);
  dir_.MakeDir("work");
  dir_.Write("work/a.scr", std::string(5000, 'o'), 0640);
  dir_.Write("work/notes.txt", "mine");
  const RunResult run = Run("mesexpand", {"-o", "work"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(dir_.Read("work/a.scr"), "abcabcabc");
  EXPECT_EQ(dir_.Read("work/b.scr"), "aaaaaaa");
  EXPECT_EQ(dir_.Read("work/notes.txt"), "mine");
  if (!OnWindows()) {
    EXPECT_EQ(dir_.Mode("work/a.scr"), 0640);
  }
  EXPECT_EQ(dir_.Names("work"), (std::vector<std::string>{"a.scr", "b.scr", "notes.txt"}));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.mes", "b.mes", "work"}));
}

// DIR must be an existing directory: otherwise the run ends right after the banner, and an option
// without its directory is refused before it.
TEST_F(Cli, OutputDirectoryThatIsNoDirectoryEndsTheRunAtOnce) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"mesexpand", {"-o", "nowhere"}, "Output directory nowhere: File not found."},
      {"mesexpand", {"a.mes", "--output-dir=a.scr"}, "Output directory a.scr: Not a directory."},
      {"mescomp2", {"-o", "a.mes"}, "Output directory a.mes: Not a directory."},
      {"mescomp", {"-o", "nowhere"}, "Output directory nowhere: File not found."},
  };
  dir_.Write("a.mes", kAMes);
  dir_.Write("a.scr", "a");
  const std::vector<std::string> before = dir_.Names();
  for (const auto& c : cases) {
    const RunResult run = Run(c.tool, c.args);
    const std::string what = c.tool + ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, Banner(c.tool) + Report(c.tool, CheckSite::kOutputDirectory, c.message))
        << what;
    EXPECT_EQ(run.exit_code, 1) << what;
  }
  for (const std::string tool : {"mescomp2", "mescomp", "mesexpand"}) {
    const RunResult usage = Run(tool, {"--help"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o"}, {"--output-dir", ""}, {"--output-dir="}}) {
      const RunResult run = Run(tool, args);
      const std::string what = tool + ::testing::PrintToString(args);
      EXPECT_EQ(run.out, tool + ": option '" + args[0] + "' needs a directory\r\n" + usage.out)
          << what;
      EXPECT_EQ(run.exit_code, 1) << what;
    }
  }
  EXPECT_EQ(dir_.Names(), before);
}

TEST_F(Cli, OutputDirectoryThatMayNotBeWrittenIsRefused) {
  REQUIRE_UNPRIVILEGED();
  dir_.Write("x.mes", kAMes);
  dir_.MakeDir("work");
  dir_.HandOver();
  ASSERT_EQ(::chmod(dir_.At("work").c_str(), 0555), 0);
  const RunResult run = RunUnprivileged("mesexpand", {"-o", "work"});
  EXPECT_EQ(run.out,
            kUnpackerBanner + Report("mesexpand", CheckSite::kCreateOutput, "File access denied."));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Names("work"), std::vector<std::string>{});
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"work", "x.mes"}));
}

// Two matches that would write one name in DIR end the run before anything is written, and the
// report names both. On Windows names that differ only in case are one name.
TEST_F(Cli, MatchesThatWouldWriteOneNameInTheOutputDirectoryEndTheRun) {
  const std::string sep = Separator();
  const struct {
    std::vector<std::string> args;
    std::string collision;  // line 2 of the report; "" where the run writes
  } cases[] = {
      {{"-o", "work", "c.mes", "a/*.mes", "b/*.mes"},
       "a/x.mes and b/x.mes would both be written to work" + sep + "x.scr."},
      {{"-o", "work", "x.mes", "x.bin"},
       "x.bin and x.mes would both be written to work" + sep + "x.scr."},
      {{"-o", "work", "a/Y.mes", "b/y.mes"},
       OnWindows() ? "a/Y.mes and b/y.mes would both be written to work" + sep + "Y.scr." : ""},
      // Beside their inputs the same names are no collision.
      {{"a/*.mes", "b/*.mes"}, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.MakeDir("a");
    dir.MakeDir("b");
    dir.MakeDir("work");
    dir.Write("c.mes", kAMes);
    dir.Write("x.mes", kAMes);
    dir.Write("x.bin", kA7Mes);
    dir.Write("a/x.mes", kAMes);
    dir.Write("b/x.mes", kA7Mes);
    dir.Write("a/Y.mes", kAMes);
    dir.Write("b/y.mes", kA7Mes);
    const std::vector<std::string> here = dir.Names(), a = dir.Names("a");
    const std::string what = ::testing::PrintToString(c.args);
    const RunResult run = RunProgram(ToolPath("mesexpand"), c.args, dir.path());
    EXPECT_EQ(run.err, "") << what;
    if (c.collision.empty()) {
      EXPECT_EQ(run.exit_code, 0) << what << run.out;
      continue;
    }
    EXPECT_EQ(run.out,
              kUnpackerBanner + Report("mesexpand", CheckSite::kOutputCollision, c.collision))
        << what;
    EXPECT_EQ(run.exit_code, 1) << what;
    EXPECT_EQ(dir.Names("work"), std::vector<std::string>{}) << what;
    EXPECT_EQ(dir.Names(), here) << what;
    EXPECT_EQ(dir.Names("a"), a) << what;
  }
}

// --- The listing (mesexpand --list) --------------------------------------------------------------

const std::string kListingHeader = "    packed   unpacked   ratio source  name\r\n";

// The lines of a listing between its header and its totals.
std::vector<std::string> FileLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = out.find(kListingHeader);
  if (at == std::string::npos) return lines;
  at += kListingHeader.size();
  for (size_t end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = out.substr(at, end - at);
    if (line.find("(totals: ") != std::string::npos) break;
    lines.push_back(line);
  }
  return lines;
}

// The first-generation packer's later files copy what the earlier ones left in the ring: their
// lines say "ring", and only theirs. The listing writes nothing.
TEST_F(Cli, ListingNamesTheFirstGenerationFilesThatLeanOnTheFilesBefore) {
  dir_.Write("a.scr", "abcdefgh");
  dir_.Write("b.scr", "abcdefgh");  // all of it copied from a.scr
  // Copies of its own first four bytes, the first one reaching back to the file's first byte.
  dir_.Write("c.scr", "zyxwzyxwzyxw");
  ASSERT_EQ(Run("mescomp").exit_code, 0);
  const std::vector<std::string> before = dir_.Names();
  for (const std::string option : {"--list", "-l"}) {
    const RunResult run = Run("mesexpand", {option});
    EXPECT_EQ(run.out, kUnpackerBanner + kListingHeader +
                           "        11          8  -37.5%   self  a.mes\r\n"
                           "         5          8   37.5%   ring  b.mes\r\n"
                           "        13         12   -8.3%   self  c.mes\r\n"
                           "        29         28   -3.6%         (totals: 3 files, 1 reads the "
                           "ring)\r\n")
        << option;
    EXPECT_EQ(run.exit_code, 0);
  }
  EXPECT_EQ(dir_.Names(), before);

  // A larger folder: each later text repeats part of the one before it.
  ScratchDir folder;
  const std::string text = Str(mes::testing::EnglishLikeText(3000, 51));
  folder.Write("1.scr", text);
  folder.Write("2.scr", text.substr(2000, 800));
  folder.Write("3.scr", Str(mes::testing::RandomBytes(300, 52)));
  folder.Write("4.scr", text.substr(2500, 500) + "more");
  ASSERT_EQ(RunProgram(ToolPath("mescomp"), {}, folder.path()).exit_code, 0);
  const RunResult run = RunProgram(ToolPath("mesexpand"), {"-l", "*.mes"}, folder.path());
  const std::vector<std::string> lines = FileLines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  const bool reads_ring[] = {false, true, false, true};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("ring") != std::string::npos, reads_ring[i]) << lines[i];
    EXPECT_TRUE(lines[i].ends_with("  " + std::to_string(i + 1) + ".mes")) << lines[i];
  }
  EXPECT_NE(run.out.find("(totals: 4 files, 2 read the ring)\r\n"), std::string::npos) << run.out;
}

// The second-generation packer's files stand on their own, in both modes: no line says "ring".
TEST_F(Cli, ListingOfSecondGenerationFilesNeverSaysRing) {
  const std::string text = Str(mes::testing::EnglishLikeText(3000, 61));
  const std::map<std::string, std::string> scripts = {
      {"a.scr", text},
      {"b.scr", text.substr(2000, 800)},
      {"c.scr", Str(mes::testing::ScriptLikeBinary(6000, 62))},
      {"d.scr", ""},
  };
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--best"}}) {
    ScratchDir dir;
    for (const auto& [name, bytes] : scripts)
      dir.Write(name, bytes);
    ASSERT_EQ(RunProgram(ToolPath("mescomp2"), options, dir.path()).exit_code, 0);
    const RunResult run = RunProgram(ToolPath("mesexpand"), {"--list"}, dir.path());
    const std::string what = ::testing::PrintToString(options);
    EXPECT_EQ(run.exit_code, 0) << what;
    const std::vector<std::string> lines = FileLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // The sizes of the MES file and of the script, right-aligned in ten places.
    const auto sizes = [](size_t packed, size_t unpacked) {
      const std::string a = std::to_string(packed), b = std::to_string(unpacked);
      return std::string(10 - a.size(), ' ') + a + " " + std::string(10 - b.size(), ' ') + b + " ";
    };
    size_t packed = 0, unpacked = 0, i = 0;
    for (const auto& [name, bytes] : scripts) {
      const std::string mes = name.substr(0, 1) + ".mes";
      const size_t size = dir.Read(mes).value_or("").size();
      EXPECT_EQ(lines[i].find("ring"), std::string::npos) << what << lines[i];
      EXPECT_EQ(lines[i].rfind(sizes(size, bytes.size()), 0), 0u) << lines[i];
      EXPECT_TRUE(lines[i].ends_with("   self  " + mes)) << lines[i];
      packed += size;
      unpacked += bytes.size();
      ++i;
    }
    EXPECT_EQ(lines[3], sizes(2, 0) + "   0.0%   self  d.mes");
    EXPECT_TRUE(run.out.ends_with("%         (totals: 4 files, 0 read the ring)\r\n")) << run.out;
    EXPECT_NE(run.out.find("\r\n" + sizes(packed, unpacked)), std::string::npos) << run.out;
    EXPECT_EQ(dir.Names().size(), 8u) << what;
  }
}

// A damaged stream, a named file that is missing and a folder that holds no match are reported as
// in a run; nothing is written.
TEST_F(Cli, ListingFailsAndSucceedsAsARunDoes) {
  const std::string no_files =
      "         0          0    0.0%         (totals: 0 files, 0 read the ring)\r\n";
  const std::string f1 = "         3          1 -200.0%   self  f1.mes\r\n";
  const struct {
    std::vector<std::string> args;
    std::string out;  // after the banner
    int exit_code;
  } cases[] = {
      {{"-l"},
       kListingHeader + f1 +
           Report("mesexpand", CheckSite::kOutputTooLarge,
                  "f2.mes unpacks to more than the 105004 bytes that fit."),
       1},
      // A named file that is missing ends the listing before its first line.
      {{"-l", "f1.mes", "f0.mes", "f3.mes"},
       Report("mesexpand", CheckSite::kOpenInput, "File not found."),
       1},
      {{"--list", "x*.mes"}, kListingHeader + no_files, 0},
      {{"--list", "empty/*.mes"}, kListingHeader + no_files, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("f1.mes", kAMes);
    dir.Write("f2.mes", RepeatStream(105005));
    dir.Write("f3.mes", kAMes);
    dir.MakeDir("empty");
    dir.Write("empty/a.scr", "a");
    const std::vector<std::string> before = dir.Names();
    const std::string what = ::testing::PrintToString(c.args);
    const RunResult run = RunProgram(ToolPath("mesexpand"), c.args, dir.path());
    EXPECT_EQ(run.out, kUnpackerBanner + c.out) << what;
    EXPECT_EQ(run.exit_code, c.exit_code) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(dir.Names(), before) << what;
  }
  // The packers list nothing.
  for (const std::string tool : {"mescomp2", "mescomp"}) {
    for (const std::string option : {"-l", "--list"}) {
      const RunResult run = Run(tool, {option});
      EXPECT_EQ(run.out.rfind(tool + ": unknown option '" + option + "'\r\nUsage: ", 0), 0u)
          << run.out;
      EXPECT_EQ(run.exit_code, 1);
    }
  }
}

// --- Standard output that refuses the lines ------------------------------------------------------

TEST_F(Cli, ConsoleThatRefusesItsLinesFailsTheRun) {
  // Lines sent to a file or device may be written in blocks, the last one at the end of the run:
  // its refusal still ends the run with exit code 1, and finished outputs stay complete.
  dir_.Write("a.scr", "abcabcabc");
  dir_.Write("b.scr", "aaaaaaa");
  for (const char* redirect : {">/dev/full", ">&-"}) {
    for (const std::string tool : {"mescomp2", "mescomp"}) {
      const std::string program =
          OnWindows() ? "\"" + FindOnPath("wine") + "\" \"$0\"" : std::string("\"$0\"");
      const RunResult run = RunProgram(
          "/bin/sh", {"-c", "exec " + program + " " + redirect, ToolPath(tool)}, dir_.path());
      EXPECT_EQ(run.exit_code, 1) << tool << " " << redirect;
      EXPECT_EQ(run.err, "") << tool << " " << redirect;
    }
  }
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.mes", "a.scr", "b.mes", "b.scr"}));
  const RunResult run = Run("mesexpand", {"a.mes", "b.mes"});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("a.scr") + Processing("b.scr"));
  EXPECT_EQ(dir_.Read("a.scr"), "abcabcabc");
  EXPECT_EQ(dir_.Read("b.scr"), "aaaaaaa");
}

// --- Runs on every processor
// ----------------------------------------------------------------------

// Scripts that lean on the ones before them: texts and script-like files, then parts and repeats
// of earlier files, so that first-generation streams copy from the ring that earlier files left.
// The same folder run on one processor (one file after another) and on every processor that the
// test may use: the same console bytes, the same exit code, the same files byte for byte. The
// first-generation streams lean on the files before them; the unpacker's folder mixes such
// streams with self-contained ones and with one that was moved out of its place.
TEST_F(Cli, RunsOnEveryProcessorWriteWhatOneProcessorWrites) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    bool unpack_folder;
  };
  const std::vector<Case> cases = {{"mescomp2", {}, false},
                                   {"mescomp2", {"--best"}, false},
                                   {"mescomp", {}, false},
                                   {"mesexpand", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + (c.args.empty() ? "" : " " + c.args[0]));
    ScratchDir one;
    ScratchDir every;
    for (const ScratchDir* dir : {&one, &every}) {
      const std::vector<std::string> stems = WriteLeaningScripts(*dir, 90, 11);
      if (!c.unpack_folder) continue;
      // First-generation streams of every script, then every fifth replaced by the
      // second-generation one and one moved: streams that lean on the ring, streams that do not,
      // and a stream that leans on the wrong files.
      ASSERT_EQ(RunProgram(ToolPath("mescomp"), {}, dir->path()).exit_code, 0);
      ScratchDir second;
      for (size_t i = 0; i < stems.size(); i += 5)
        second.Write(stems[i] + ".scr", dir->Read(stems[i] + ".scr").value_or(""));
      ASSERT_EQ(RunProgram(ToolPath("mescomp2"), {}, second.path()).exit_code, 0);
      for (size_t i = 0; i < stems.size(); i += 5)
        dir->Write(stems[i] + ".mes", second.Read(stems[i] + ".mes").value_or(""));
      dir->Write(stems[7] + ".mes", dir->Read(stems[60] + ".mes").value_or(""));
      for (const std::string& stem : stems)
        ASSERT_EQ(::unlink(dir->At(stem + ".scr").c_str()), 0);
    }
    const RunResult on_one = RunProgram(ToolPath(c.tool), c.args, one.path(), OneProcessor());
    const RunResult on_every = RunProgram(ToolPath(c.tool), c.args, every.path());
    EXPECT_EQ(on_one.exit_code, 0);
    EXPECT_EQ(on_every.exit_code, on_one.exit_code);
    EXPECT_EQ(on_every.out, on_one.out);
    EXPECT_EQ(on_every.err, "");
    EXPECT_TRUE(Contents(every) == Contents(one)) << "the outputs differ";
  }
}

// A rerun over old outputs: every one is replaced (many more than the replaced files whose last
// close waits for another thread) with its new content and its old permission bits, nothing else
// is left in the folder, and every processor writes what one writes.
TEST_F(Cli, RerunsOnEveryProcessorReplaceEveryOutputAsOneProcessorDoes) {
  for (const std::string tool : {"mescomp2", "mescomp", "mesexpand"}) {
    SCOPED_TRACE(tool);
    ScratchDir one;
    ScratchDir every;
    for (const ScratchDir* dir : {&one, &every}) {
      const std::vector<std::string> stems = WriteLeaningScripts(*dir, 120, 5);
      const std::string input = tool == "mesexpand" ? ".mes" : ".scr";
      const std::string output = tool == "mesexpand" ? ".scr" : ".mes";
      if (tool == "mesexpand") {
        ASSERT_EQ(RunProgram(ToolPath("mescomp2"), {}, dir->path()).exit_code, 0);
      }
      for (size_t i = 0; i < stems.size(); ++i) {
        dir->Write(stems[i] + output, "old output " + std::to_string(i));
        ASSERT_EQ(::chmod(dir->At(stems[i] + output).c_str(), i % 3 == 0 ? 0600 : 0640), 0);
      }
    }
    const RunResult on_one = RunProgram(ToolPath(tool), {}, one.path(), OneProcessor());
    const RunResult on_every = RunProgram(ToolPath(tool), {}, every.path());
    EXPECT_EQ(on_one.exit_code, 0);
    EXPECT_EQ(on_every.exit_code, 0);
    EXPECT_EQ(on_every.out, on_one.out);
    EXPECT_EQ(on_every.err, "");
    const std::map<std::string, std::string> after = Contents(every);
    EXPECT_TRUE(after == Contents(one)) << "the outputs differ";
    EXPECT_EQ(after.size(), 240u) << "inputs and outputs only";
    for (const auto& [name, bytes] : after) {
      EXPECT_EQ(bytes.rfind("old output", 0), std::string::npos) << name << " was not replaced";
    }
    for (const std::string& name : every.Names()) {
      EXPECT_EQ(every.Mode(name), one.Mode(name)) << name;
    }
  }
}

// The first generation's streams of a pipelined run unpack, in the same order, to their scripts.
TEST_F(Cli, FirstGenerationStreamsOfEveryProcessorUnpackInOrder) {
  const std::vector<std::string> stems = WriteLeaningScripts(dir_, 120, 5);
  const std::map<std::string, std::string> scripts = Contents(dir_);
  ASSERT_EQ(Run("mescomp").exit_code, 0);
  size_t leaning = 0;
  for (const std::string& stem : stems) {
    ASSERT_EQ(::unlink(dir_.At(stem + ".scr").c_str()), 0);
    const std::string mes = dir_.Read(stem + ".mes").value_or("");
    leaning +=
        mes::mesexpand::IsSelfContained(std::vector<uint8_t>(mes.begin(), mes.end())) ? 0 : 1;
  }
  EXPECT_GT(leaning, 20u);
  ASSERT_EQ(Run("mesexpand").exit_code, 0);
  for (const std::string& stem : stems)
    EXPECT_EQ(dir_.Read(stem + ".scr"), scripts.at(stem + ".scr")) << stem;
}

// A file that fails in the middle of the files in flight: the lines and outputs of the files
// before it, then the report; no output after it is made or changed, and no temporary output
// stays, whether the failure comes at the read or at the coding.
TEST_F(Cli, FileThatFailsAmongTheFilesInFlightStopsTheRunAtItsTurn) {
  struct Case {
    std::string tool;
    std::string in, out;
    std::string bad;  // the failing file's bytes
    CheckSite site;
    std::string line2;
    bool line;  // its "Processing " line comes before the report
  };
  const std::vector<Case> cases = {
      {"mescomp2", ".scr", ".mes", std::string(kScriptLimit + 1, 'x'), CheckSite::kInputTooLarge,
       "% is 105005 bytes, more than the 105004 that fit.", false},
      {"mescomp", ".scr", ".mes", std::string(kMescompLimit + 1, 'x'), CheckSite::kInputTooLarge,
       "% is 65536 bytes, more than the 65535 that fit.", false},
      {"mesexpand", ".mes", ".scr", RepeatStream(kScriptLimit + 1), CheckSite::kOutputTooLarge,
       "% unpacks to more than the 105004 bytes that fit.", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    ScratchDir dir;
    std::vector<std::string> stems;
    for (int i = 0; i < 60; ++i) {
      stems.push_back(NumberedStem(100 + i));
      dir.Write(stems.back() + ".scr", Str(mes::testing::EnglishLikeText(3000 + 50 * i, i)));
    }
    if (c.in == ".mes") {
      ASSERT_EQ(RunProgram(ToolPath("mescomp2"), {}, dir.path()).exit_code, 0);
      for (const std::string& stem : stems)
        ASSERT_EQ(::unlink(dir.At(stem + ".scr").c_str()), 0);
    }
    // Old outputs of files after the failing one stay as they are.
    for (int i = 30; i < 60; i += 3)
      dir.Write(stems[i] + c.out, "old");
    const std::string bad = stems[25] + c.in;
    dir.Write(bad, c.bad);
    const std::vector<std::string> before = dir.Names();
    const RunResult run = RunProgram(ToolPath(c.tool), {}, dir.path());
    std::string expected = Banner(c.tool);
    std::vector<std::string> names = before;
    for (int i = 0; i < 25; ++i) {
      expected += Processing(stems[i] + c.out);
      names.push_back(stems[i] + c.out);
    }
    if (c.line) expected += Processing(stems[25] + c.out);
    std::string line2 = c.line2;
    line2.replace(line2.find('%'), 1, bad);
    EXPECT_EQ(run.out, expected + Report(c.tool, c.site, line2));
    EXPECT_EQ(run.exit_code, 1);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.Names(), names);
    for (int i = 30; i < 60; i += 3)
      EXPECT_EQ(dir.Read(stems[i] + c.out), "old");
  }
}

// A file whose input or output is what an earlier file of the run writes waits for it: with "*"
// the unpacker takes x.mes, writes x.scr, and then takes that new x.scr (its own output).
// A file that an earlier file of the run would write is refused before anything is written, on
// every processor as on one.
TEST_F(Cli, FileThatAnEarlierFileWritesIsRefusedBeforeAnythingIsWritten) {
  for (int i = 0; i < 40; ++i) {
    const std::string stem = NumberedStem(100 + i);
    dir_.Write(stem + ".mes", i % 2 == 0 ? kAbc9Mes : kA7Mes);
    dir_.Write(stem + ".scr", kAbc9Mes);  // an old script, which is also a stream
  }
  ScratchDir one;
  for (const std::string& name : dir_.Names())
    one.Write(name, dir_.Read(name).value_or(""));
  const auto before = Contents(dir_);
  const RunResult on_every = Run("mesexpand", {"*"});
  const RunResult on_one = RunProgram(ToolPath("mesexpand"), {"*"}, one.path(), OneProcessor());
  const std::string stem = NumberedStem(100);
  EXPECT_EQ(on_every.out, kUnpackerBanner + Report("mesexpand", CheckSite::kOutputCollision,
                                                   stem + ".mes would be written over " + stem +
                                                       ".scr, which the run reads."));
  EXPECT_EQ(on_every.out, on_one.out);
  EXPECT_EQ(on_every.exit_code, 1);
  EXPECT_EQ(on_one.exit_code, 1);
  EXPECT_TRUE(Contents(dir_) == before) << "an input changed";
}

}  // namespace
}  // namespace mes::cli
