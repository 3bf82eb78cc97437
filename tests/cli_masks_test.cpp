// The programs as a user runs them, the console and the masks: help, version and refused options,
// which files a mask takes and in what order, the names of the outputs, names beyond ASCII.
// Each case starts a built program in a fresh scratch directory and checks the console bytes, the
// exit code and what is left on disk.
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

// A file is taken once whatever leads to it: a symbolic link, a second name, a mask that names
// it again; the first of them in the run's order writes its output, and nothing follows a link
// to write another one.
TEST_F(Cli, EachFileIsTakenOnceWhateverNamesLeadToIt) {
  if (OnWindows()) GTEST_SKIP() << "links of POSIX file systems";
  dir_.Write("a.mes", kAMes);
  dir_.Write("d.mes", kA7Mes);
  ASSERT_EQ(::symlink("a.mes", dir_.At("b.mes").c_str()), 0);
  ASSERT_EQ(::link(dir_.At("a.mes").c_str(), dir_.At("c.mes").c_str()), 0);
  ASSERT_EQ(::symlink("d.mes", dir_.At("e.mes").c_str()), 0);
  const std::vector<std::string> inputs = dir_.Names();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  } cases[] = {
      {{}, {"a.scr", "d.scr"}},
      {{"*.mes"}, {"a.scr", "d.scr"}},
      {{"e.mes", "c.mes"}, {"c.scr", "e.scr"}},  // by name: the first in file order of each
      {{"b.mes", "*.mes"}, {"b.scr", "d.scr"}},  // a.mes and c.mes are b.mes, named first
      {{"--keep-order", "e.mes", "b.mes", "*.mes"}, {"e.scr", "b.scr"}},
  };
  for (const auto& c : cases) {
    for (const std::string& name : dir_.Names())
      if (name.ends_with(".scr")) std::remove(dir_.At(name).c_str());
    std::string expected = kUnpackerBanner;
    std::vector<std::string> names = inputs;
    for (const std::string& output : c.outputs) {
      expected += Processing(output);
      names.push_back(output);
    }
    std::sort(names.begin(), names.end());
    const RunResult run = Run("mesexpand", c.args);
    EXPECT_EQ(run.out, expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(dir_.Names(), names) << ::testing::PrintToString(c.args);
  }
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
      OnWindows() ? std::string("\"") + FindOnPath("wine") + "\" \"$0\"" : std::string("\"$0\"");
  const RunResult run = RunProgram(
      "/bin/sh", {"-c", "exec " + program + " >\"$1\"", ToolPath("mesexpand"), console.At("out")},
      dir_.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(console.Read("out"), expected);
}

}  // namespace
}  // namespace mes::cli
