// One order whatever the command line: a run takes each folder's files in the programs' order,
// the folders in the order they first appear, each folder from a zero ring, so that the
// first-generation packer's streams (which copy what the files before them left in the ring)
// come back right however the shell, a quoted mask or a drop names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/cli_util.h"

namespace mes::cli {
namespace {

// Names whose orders differ: the programs take `A a a-2 a.r a1 Ab ab a_b b`; the shell in the C
// locale puts upper case first, in en_US.UTF-8 it skips punctuation and lets case decide last.
// Windows takes names that differ only in case for one, so there the upper-case ones are left out.
std::vector<std::string> StemsInTheProgramsOrder() {
  if (OnWindows()) return {"a", "a-2", "a.r", "a1", "ab", "a_b", "b"};
  return {"A", "a", "a-2", "a.r", "a1", "Ab", "ab", "a_b", "b"};
}

// Scripts of `stems` that repeat what the scripts before them hold, so that their streams copy
// from the ring; the first begins with a run of zero bytes, which a stream copies from a zero
// ring. Returns each script by its stem.
std::map<std::string, std::string> WriteScriptsThatLean(const ScratchDir& dir,
                                                        const std::string& folder,
                                                        const std::vector<std::string>& stems,
                                                        uint32_t seed) {
  std::map<std::string, std::string> scripts;
  std::string previous(40, '\0');
  for (size_t i = 0; i < stems.size(); ++i) {
    std::string bytes = Str(mes::testing::EnglishLikeText(300, seed + static_cast<uint32_t>(i)));
    bytes = (i == 0 ? std::string(40, '\0') : previous.substr(previous.size() / 2)) + bytes;
    previous = bytes;
    scripts[stems[i]] = bytes;
    dir.Write(folder + stems[i] + ".scr", bytes);
  }
  return scripts;
}

// Packs `folder` with the first-generation packer, as it packs a folder, and leaves only the
// MES files there.
void PackFolder(const ScratchDir& dir, const std::string& folder,
                const std::vector<std::string>& stems) {
  const RunResult run =
      RunProgram(ToolPath("mescomp"), {}, folder.empty() ? dir.path() : dir.At(folder));
  ASSERT_EQ(run.exit_code, 0) << run.out;
  for (const std::string& stem : stems)
    ASSERT_EQ(::unlink(dir.At(folder + stem + ".scr").c_str()), 0);
}

std::vector<std::string> ProcessedNames(const std::string& out) {
  std::vector<std::string> names;
  const std::regex line("Processing ([^\r]*)\r\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST_F(Cli, FirstGenerationFolderUnpacksRightWhateverOrderTheArgumentsNameItsFiles) {
  const std::vector<std::string> stems = StemsInTheProgramsOrder();
  const std::map<std::string, std::string> scripts = WriteScriptsThatLean(dir_, "", stems, 7);
  PackFolder(dir_, "", stems);
  std::vector<std::string> files;
  for (const std::string& stem : stems)
    files.push_back(stem + ".mes");
  std::vector<std::string> c_locale = files;
  std::sort(c_locale.begin(), c_locale.end());
  std::vector<std::string> en_us;
  for (const char* stem : {"a1", "a-2", "a_b", "ab", "Ab", "a", "A", "a.r", "b"}) {
    if (std::find(stems.begin(), stems.end(), stem) != stems.end()) {
      en_us.push_back(std::string(stem) + ".mes");
    }
  }
  const std::vector<std::string> reversed(files.rbegin(), files.rend());
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // the stems written, in order
  } cases[] = {
      {"the shell's order in the C locale", c_locale, stems},
      {"the shell's order in en_US.UTF-8", en_us, stems},
      {"reversed", reversed, stems},
      {"one quoted mask", {"*.mes"}, stems},
      {"no mask", {}, stems},
      {"the last file alone", {"b.mes"}, {"b"}},
      {"two files with one between them left out", {"a_b.mes", "a.r.mes"}, {"a.r", "a_b"}},
  };
  for (const auto& c : cases) {
    const RunResult run = Run("mesexpand", c.args);
    std::vector<std::string> expected;
    for (const std::string& stem : c.outputs)
      expected.push_back(stem + ".scr");
    EXPECT_EQ(ProcessedNames(run.out), expected) << c.what;
    EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.out;
    for (const std::string& stem : c.outputs) {
      EXPECT_EQ(dir_.Read(stem + ".scr"), scripts.at(stem)) << c.what << ": " << stem;
      ::unlink(dir_.At(stem + ".scr").c_str());
    }
  }
  // The order of the arguments, as asked: the ring goes on from file to file as they come.
  const RunResult kept = Run("mesexpand", {"--keep-order", "b.mes", "a.mes"});
  EXPECT_EQ(ProcessedNames(kept.out), (std::vector<std::string>{"b.scr", "a.scr"}));
  EXPECT_EQ(kept.exit_code, 0);
}

// A listing takes the run's order too: one table, each folder in the programs' order.
TEST_F(Cli, ListingTakesTheRunsOrder) {
  const std::vector<std::string> stems = StemsInTheProgramsOrder();
  WriteScriptsThatLean(dir_, "", stems, 3);
  PackFolder(dir_, "", stems);
  const RunResult run = Run("mesexpand", {"--list", "b.mes", "a1.mes", "a.mes"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::regex line(" ([^ \r]+\\.mes)\r\n");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.mes", "a1.mes", "b.mes"}));
  EXPECT_NE(run.out.find("(totals: 3 files,"), std::string::npos) << run.out;
}

// Two folders that the first-generation packer packed one by one, each from a zero ring: a run
// over both is the runs inside each, whatever order and spelling name them.
TEST_F(Cli, FoldersOfOneRunEachStartFromAZeroRing) {
  const std::vector<std::string> stems = {"p", "q", "r"};
  dir_.MakeDir("d1");
  dir_.MakeDir("d2");
  const auto d1 = WriteScriptsThatLean(dir_, "d1/", stems, 21);
  const auto d2 = WriteScriptsThatLean(dir_, "d2/", stems, 22);
  PackFolder(dir_, "d1/", stems);
  PackFolder(dir_, "d2/", stems);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  } cases[] = {
      {{"d1/*.mes", "d2/*.mes"},
       {"d1/p.scr", "d1/q.scr", "d1/r.scr", "d2/p.scr", "d2/q.scr", "d2/r.scr"}},
      // Folders in the order they first appear; ./d1/ is d1.
      {{"d2/r.mes", "d1/*.mes", "d2/p.mes", "./d1/q.mes"},
       {"d2/p.scr", "d2/r.scr", "d1/p.scr", "d1/q.scr", "d1/r.scr"}},
  };
  for (const auto& c : cases) {
    const RunResult run = Run("mesexpand", c.args);
    EXPECT_EQ(ProcessedNames(run.out), c.outputs) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    for (const std::string& output : c.outputs) {
      const std::string stem = output.substr(3, 1);
      EXPECT_EQ(dir_.Read(output), (output[1] == '1' ? d1 : d2).at(stem)) << output;
      ::unlink(dir_.At(output).c_str());
    }
  }
}

// A file that reads the ring, named without a file before it that cannot be decoded, is not
// written from a ring nobody can vouch for; one that copies only its own bytes needs no ring.
TEST_F(Cli, FileThatReadsTheRingAfterAFileThatCannotBeDecodedEndsTheRun) {
  const std::vector<std::string> stems = {"a", "b", "c"};
  WriteScriptsThatLean(dir_, "", stems, 5);
  PackFolder(dir_, "", stems);
  dir_.Write("b.mes", RepeatStream(105005));  // decodes past what fits
  dir_.Write("d.mes", kAbc9Mes);              // copies only its own bytes
  const std::string too_large = Report("mesexpand", CheckSite::kOutputTooLarge,
                                       "b.mes unpacks to more than the 105004 bytes that fit.");
  RunResult run = Run("mesexpand", {"c.mes"});
  EXPECT_EQ(run.out, kUnpackerBanner + too_large);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(dir_.Read("c.scr").has_value());
  run = Run("mesexpand", {"--list", "c.mes"});
  EXPECT_EQ(run.out,
            kUnpackerBanner + "    packed   unpacked   ratio source  name\r\n" + too_large);
  EXPECT_EQ(run.exit_code, 1);
  run = Run("mesexpand", {"d.mes"});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("d.scr"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("d.scr"), "abcabcabc");
  // A file that the default mask does not match is no MES file of the folder's run: it gets no
  // files before it.
  dir_.Write("z.bin", dir_.Read("c.mes").value_or(""));
  run = Run("mesexpand", {"z.bin"});
  EXPECT_EQ(run.out, kUnpackerBanner + Processing("z.scr"));
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace mes::cli
