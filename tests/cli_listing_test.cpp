// The unpacker's listing (mesexpand --list) as a user runs it.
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

}  // namespace
}  // namespace mes::cli
