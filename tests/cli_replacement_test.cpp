// The programs as a user runs them, what they write: file contents, outputs that are replaced,
// failures that leave every output whole, permissions, links, round trips across platforms and a
// console that refuses its lines.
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
static_assert(MaxPackedSize(88887) == kPackedLimit);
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

// --- Standard output that refuses the lines ------------------------------------------------------

TEST_F(Cli, ConsoleThatRefusesItsLinesFailsTheRun) {
  // Lines sent to a file or device may be written in blocks, the last one at the end of the run:
  // its refusal still ends the run with exit code 1, and finished outputs stay complete.
  dir_.Write("a.scr", "abcabcabc");
  dir_.Write("b.scr", "aaaaaaa");
  for (const char* redirect : {">/dev/full", ">&-"}) {
    for (const std::string tool : {"mescomp2", "mescomp"}) {
      const std::string program = OnWindows() ? std::string("\"") + FindOnPath("wine") + "\" \"$0\""
                                              : std::string("\"$0\"");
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

}  // namespace
}  // namespace mes::cli
