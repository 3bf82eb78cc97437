// The programs as a user runs them while others change their files or end them: inputs and
// outputs that change during a run, signals, the leftovers of killed runs and the temporary
// names.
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

// A signal that comes while the files that a rerun has replaced are still being freed, off the
// program's thread, ends the run as at any other time: the signal's exit, no temporary file
// left, every output whole (the old one or the new one).
TEST_F(Cli, SignalEndsARerunWhoseReplacedFilesAreStillBeingFreed) {
  if (OnWindows()) GTEST_SKIP() << "Wine ends a program on these signals unseen";
  std::map<std::string, std::string> scripts;
  for (int i = 0; i < 1000; ++i) {
    const std::string stem = NumberedStem(1000 + i);
    scripts[stem] = Str(mes::testing::EnglishLikeText(3000, static_cast<uint32_t>(i)));
    dir_.Write(stem + ".scr", scripts[stem]);
  }
  ASSERT_EQ(Run("mescomp2").exit_code, 0);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  int signalled = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::map<std::string, ino_t> before;
    const auto inode = [&](const std::string& stem) {
      struct stat st {};
      return ::stat(dir_.At(stem + ".mes").c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    for (const auto& entry : scripts)
      before[entry.first] = inode(entry.first);
    const auto replaced = [&] {
      size_t count = 0;
      for (const auto& [stem, old] : before)
        count += inode(stem) != old ? 1 : 0;
      return count;
    };
    const pid_t pid = StartProgram(ToolPath("mescomp2"), {}, dir_.path(), null_fd);
    for (int waited = 0; waited < 10000 && replaced() < 100; ++waited)
      ::usleep(200);
    ::kill(pid, signal_number);
    const int exit_code = WaitFor(pid);
    EXPECT_TRUE(exit_code == 128 + signal_number || exit_code == 0) << exit_code;
    signalled += exit_code == 128 + signal_number ? 1 : 0;
    EXPECT_EQ(TemporaryNames(dir_), std::vector<std::string>{});
    for (const auto& [stem, script] : scripts)
      EXPECT_EQ(Unpack(dir_.Read(stem + ".mes").value_or("")), script) << stem;
  }
  ::close(null_fd);
  if (signalled == 0) GTEST_SKIP() << "every run ended before its signal";
}

// Paths longer than the system takes whole (PATH_MAX, 4,096 bytes): opened a directory at a time.
// Relative and absolute, a new output and one that replaces an old one.
TEST_F(Cli, PathsLongerThanTheSystemTakesWholeWork) {
  if (OnWindows()) GTEST_SKIP() << "Windows paths end at 32,767 characters";
  const DeepFolder folder = MakeDeepFolder(dir_.path(), 'd');
  ASSERT_GE(folder.fd, 0);
  const std::string& deep = folder.path;
  const int fd = folder.fd;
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

}  // namespace
}  // namespace mes::cli
