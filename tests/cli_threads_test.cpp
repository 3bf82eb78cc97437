// The programs as a user runs them on several processors: threads and memory that can or cannot
// be had, and runs on every processor that write, fail and report as a run on one.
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
// the address space holds, down to the program's thread alone: the same outputs in every limit,
// in a first run and in a rerun that replaces them.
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
      // Again over its own outputs: the files that the renames replace are freed off the
      // program's thread, in the same address space.
      const RunResult rerun = RunProgram(ToolPath(c.tool), c.args, limited.path(), options);
      EXPECT_EQ(rerun.exit_code, 0) << what << ", replacing";
      EXPECT_EQ(rerun.out, expected.out) << what << ", replacing";
      EXPECT_TRUE(Contents(limited) == Contents(plain)) << what << ", replacing: other bytes";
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
    leaning += mes::unpack::IsSelfContained(std::vector<uint8_t>(mes.begin(), mes.end())) ? 0 : 1;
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
      {"mescomp", ".scr", ".mes", std::string(kFirstGenerationLimit + 1, 'x'),
       CheckSite::kInputTooLarge, "% is 65536 bytes, more than the 65535 that fit.", false},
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
