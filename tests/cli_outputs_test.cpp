// One output for one input: two files of a run that would write one output, and a file that would
// be written over itself or over another input of the run, end the run before anything is
// written, with a report that names both. Files are known by their identity, names as the system
// compares them (on Windows every letter folded, not only ASCII).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/cli_util.h"

namespace mes::cli {
namespace {

// An edited script and the MES file that was packed from it.
void WriteScriptAndItsStream(const ScratchDir& dir) {
  dir.Write("x.scr", "my edited script");
  dir.Write("x.mes", kAbc9Mes);
}

// Every regular file below `dir`, by its path there.
std::map<std::string, std::string> TreeContents(const ScratchDir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(dir.path()).string();
    contents[name] = dir.Read(name).value_or("");
  }
  return contents;
}

struct CollisionCase {
  const char* what;
  std::function<bool(const ScratchDir&)> set_up;  // false: the case cannot be made here
  const char* tool;
  std::vector<std::string> args;
  std::string linux_report;    // line 2 of the report on Linux; "" where the run writes
  std::string windows_report;  // the same on Windows
};

TEST_F(Cli, OutputsThatTwoFilesShareOrThatTheRunReadsEndTheRunBeforeAnythingIsWritten) {
  const std::string over_input = "x.mes would be written over x.scr, which the run reads.";
  const std::string sep = OnWindows() ? "\\" : "/";
  const CollisionCase cases[] = {
      {"a script and the stream packed from it, by one mask",
       [](const ScratchDir& dir) {
         WriteScriptAndItsStream(dir);
         return true;
       },
       "mesexpand",
       {"*.*"},
       over_input,
       over_input},
      {"a stream named as its own output",
       [](const ScratchDir& dir) {
         dir.Write("y.scr", kAbc9Mes);
         return true;
       },
       "mesexpand",
       {"y.scr"},
       "y.scr would be written over itself.",
       "y.scr would be written over itself."},
      {"two streams of one folder and one stem",
       [](const ScratchDir& dir) {
         dir.Write("x.mes", kAbc9Mes);
         dir.Write("x.bin", kA7Mes);
         return true;
       },
       "mesexpand",
       {"x.mes", "x.bin"},
       "x.bin and x.mes would both be written to x.scr.",
       "x.bin and x.mes would both be written to x.scr."},
      {"a packer over a script and the stream that is its output",
       [](const ScratchDir& dir) {
         dir.Write("a.scr", "aaaaaaa");
         dir.Write("a.mes", kA7Mes);
         return true;
       },
       "mescomp2",
       {"*.*"},
       "a.mes would be written over itself.",
       "a.mes would be written over itself."},
      {"an output folder that is the input's folder, written another way",
       [](const ScratchDir& dir) {
         dir.MakeDir("d");
         dir.Write("d/x.scr", kAbc9Mes);
         return true;
       },
       "mesexpand",
       {"-o", "./d", "d/x.scr"},
       "d/x.scr would be written over itself as ./d/x.scr.",
       "d/x.scr would be written over itself as ./d\\x.scr."},
      {"an input that is a second name of its output",
       [](const ScratchDir& dir) {
         dir.Write("h.scr", kAbc9Mes);
         return ::link(dir.At("h.scr").c_str(), dir.At("h.mes").c_str()) == 0;
       },
       "mesexpand",
       {"h.mes"},
       "h.mes would be written over itself as h.scr.",
       "h.mes would be written over itself as h.scr."},
      {"an input that is a link to its output",
       [](const ScratchDir& dir) {
         dir.Write("t.scr", kAbc9Mes);
         return ::symlink("t.scr", dir.At("t.mes").c_str()) == 0;
       },
       "mesexpand",
       {"t.mes"},
       "t.mes would be written over itself as t.scr.",
       "t.mes would be written over itself as t.scr."},
      {"names that Windows takes for one beyond ASCII, into one folder",
       [](const ScratchDir& dir) {
         dir.MakeDir("a");
         dir.MakeDir("b");
         dir.MakeDir("work");
         dir.Write("a/\xC3\x89pilogue.scr", "aaaaaaa");  // Épilogue
         dir.Write("b/\xC3\xA9pilogue.scr", "abcabc");   // épilogue
         return true;
       },
       "mescomp2",
       {"-o", "work", "a/*.scr", "b/*.scr"},
       "",
       "a/\xC3\x89pilogue.scr and b/\xC3\xA9pilogue.scr would both be written to work" + sep +
           "\xC3\x89pilogue.mes."},
      // Distinct outputs stay as they are.
      {"an output that replaces a file that is no input",
       [](const ScratchDir& dir) {
         WriteScriptAndItsStream(dir);
         return true;
       },
       "mesexpand",
       {"x.mes"},
       "",
       ""},
      {"one name in two folders, beside its inputs",
       [](const ScratchDir& dir) {
         dir.MakeDir("a");
         dir.MakeDir("b");
         dir.Write("a/x.mes", kAMes);
         dir.Write("b/x.mes", kA7Mes);
         return true;
       },
       "mesexpand",
       {"a/*.mes", "b/*.mes"},
       "",
       ""},
  };
  for (const CollisionCase& c : cases) {
    ScratchDir dir;
    if (!c.set_up(dir)) continue;
    const std::map<std::string, std::string> before = TreeContents(dir);
    const RunResult run = RunProgram(ToolPath(c.tool), c.args, dir.path());
    const std::string& report = OnWindows() ? c.windows_report : c.linux_report;
    EXPECT_EQ(run.err, "") << c.what;
    if (report.empty()) {
      EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.out;
      EXPECT_EQ(run.out.find("Exception"), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(run.out, Banner(c.tool) + Report(c.tool, CheckSite::kOutputCollision, report))
        << c.what;
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_TRUE(TreeContents(dir) == before) << c.what << ": a file changed";
  }
}

// A file that two masks reach is taken once by its identity, whatever the case of its names; an
// output's name comes from the name the system found, not from what was typed.
TEST_F(Cli, FileThatTwoMasksReachIsTakenOnceUnderTheNameTheSystemFound) {
  const std::string not_found = Report("mesexpand", CheckSite::kOpenInput, "File not found.");
  const struct {
    std::vector<std::string> args;
    std::string linux_out;  // after the banner
    std::string windows_out;
  } cases[] = {
      {{"ch0*.mes", "CH01.MES"},
       Processing("ch00.scr") + Processing("ch01.scr"),
       Processing("ch00.scr") + Processing("ch01.scr")},
      {{"\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0*.mes",  // Глава*.mes
        "\xD0\x93\xD0\x9B\xD0\x90\xD0\x92\xD0\x90"
        "1.mes"},  // ГЛАВА1.mes
       not_found,
       Processing("\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0"
                  "1.scr")},
      {{"ch00.mes."}, not_found, Processing("ch00.scr")},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("ch00.mes", kAMes);
    dir.Write("ch01.mes", kAbc9Mes);
    dir.Write(
        "\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0"
        "1.mes",
        kA7Mes);
    const std::string what = ::testing::PrintToString(c.args);
    const RunResult run = RunProgram(ToolPath("mesexpand"), c.args, dir.path());
    const std::string& out = OnWindows() ? c.windows_out : c.linux_out;
    EXPECT_EQ(run.out, kUnpackerBanner + out) << what;
    EXPECT_EQ(run.exit_code, out.find("Exception") == std::string::npos ? 0 : 1) << what;
  }
}

// A listing that holds one name for two files (Windows over names in an older encoding, whose
// bytes it shows as the same replacement characters) ends the run instead of taking one of them.
TEST_F(Cli, ListingThatHoldsOneNameTwiceEndsTheRun) {
  // Two names of two bytes each that are no UTF-8: Shift-JIS あ.scr and い.scr.
  dir_.Write("\x82\xA0.scr", "aaaaaaa");
  dir_.Write("\x82\xA2.scr", "abcabc");
  const RunResult run = Run("mescomp2");
  if (!OnWindows()) {
    // Linux names are bytes: two names.
    EXPECT_EQ(run.out, kPackerBanner + Processing("\x82\xA0.mes") + Processing("\x82\xA2.mes"));
    EXPECT_EQ(run.exit_code, 0);
    return;
  }
  if (run.out.find("Processing") != std::string::npos && run.exit_code == 0 &&
      run.out.find("\xEF\xBF\xBD") == std::string::npos) {
    GTEST_SKIP() << "this Wine tells the two names apart: " << run.out;
  }
  EXPECT_EQ(run.out.find("Processing"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("names two files of its folder."), std::string::npos) << run.out;
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(dir_.Names().size(), 2u);
}

// -o DIR with a path longer than the system takes whole (4,096 bytes) is opened a directory at a
// time, as inputs are.
TEST_F(Cli, OutputDirectoryLongerThanTheSystemTakesWholeWorks) {
  if (OnWindows()) GTEST_SKIP() << "Windows paths end at 32,767 characters";
  const DeepFolder folder = MakeDeepFolder(dir_.path(), 'o');
  ASSERT_GE(folder.fd, 0);
  const std::string& deep = folder.path;
  const int fd = folder.fd;
  ASSERT_GT(deep.size(), 4096u);
  const std::string bottom = "/proc/self/fd/" + std::to_string(fd) + "/";
  dir_.Write("a.mes", kAbc9Mes);
  for (const std::string& directory : {deep, dir_.path() + "/" + deep}) {
    const RunResult run = Run("mesexpand", {"-o", directory, "a.mes"});
    EXPECT_EQ(run.out, kUnpackerBanner + Processing(directory + "a.scr"));
    EXPECT_EQ(run.exit_code, 0);
    std::ifstream in(bottom + "a.scr", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "abcabcabc");
    std::filesystem::remove(bottom + "a.scr");
  }
  ::close(fd);
}

}  // namespace
}  // namespace mes::cli
