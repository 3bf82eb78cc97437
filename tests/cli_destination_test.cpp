// The programs as a user runs them with an output directory (-o DIR).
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

}  // namespace
}  // namespace mes::cli
