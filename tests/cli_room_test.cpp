// Every processor as one: a file's failure counts only at its turn. A write that the system
// refuses for want of room ahead of a file's turn (a full disk, no inodes left, too many open
// files) is tried again at its turn, when the files before it are in place and the files after
// it have given their room back, and the files in flight stay within the limit of open files.
// The disk cases run on a real tmpfs where the test may mount one (root in CI), else they skip;
// under Wine the Windows programs write to it as to any disk.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/cli_util.h"

namespace mes::cli {
namespace {

// A tmpfs mounted at `dir`/`name` for the life of the object.
class SmallFileSystem {
 public:
  SmallFileSystem(const ScratchDir& dir, const std::string& name, const std::string& options)
      : path_(dir.At(name)) {
    dir.MakeDir(name);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Removes every file, for the next run.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      std::filesystem::remove_all(entry.path());
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

#define REQUIRE_MOUNTED(fs)                                                             \
  do {                                                                                  \
    if (!(fs).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (fs).error(); \
  } while (false)

// `count` scripts of `size` random bytes each (their MES files are as large), s1000.scr, ...
void WriteRandomScripts(const ScratchDir& dir, int count, uint32_t size) {
  for (int i = 0; i < count; ++i)
    dir.Write(NumberedStem(1000 + i) + ".scr", mes::testing::RandomBytes(size, 77 + i));
}

std::map<std::string, std::string> FolderContents(const ScratchDir& dir,
                                                  const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : dir.Names(folder))
    contents[name] = dir.Read(folder + "/" + name).value_or("");
  return contents;
}

std::string AllProcessed(const std::string& folder, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += Processing(folder + (OnWindows() ? "\\" : "/") + NumberedStem(1000 + i) + ".mes");
  return lines;
}

// A rerun over its own outputs on a disk with room for them and one more: one file at a time
// needs the room of one new output beside the old ones, and so does every processor.
TEST_F(Cli, RerunOnANearlyFullDiskSucceedsOnEveryProcessorAsOnOne) {
  constexpr int kFiles = 40;
  // Each MES file takes two pages of 4 KB; the disk holds them all and two pages more.
  SmallFileSystem disk(dir_, "small", "size=" + std::to_string((kFiles * 2 + 2) * 4) + "k");
  REQUIRE_MOUNTED(disk);
  WriteRandomScripts(dir_, kFiles, 5000);
  const RunResult first = Run("mescomp2", {"-o", "small"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const std::map<std::string, std::string> outputs = FolderContents(dir_, "small");
  for (const bool one : {false, true, false}) {
    const RunResult again = Run("mescomp2", {"-o", "small"}, OneProcessor(one));
    EXPECT_EQ(again.out, kPackerBanner + AllProcessed("small", kFiles)) << "one: " << one;
    EXPECT_EQ(again.exit_code, 0);
  }
  EXPECT_TRUE(FolderContents(dir_, "small") == outputs);
}

// On a full disk, or one without inodes left, the run fails at the same file on every processor
// as on one: the same console bytes, the same outputs.
TEST_F(Cli, FullDiskFailsAtTheSameFileOnEveryProcessorAsOnOne) {
  const struct {
    const char* what;
    std::string options;
    uint32_t size;
  } cases[] = {
      {"a full disk", "size=1m", 3000},
      {"no inodes left", "size=4m,nr_inodes=40", 100},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    SmallFileSystem disk(dir, "small", c.options);
    REQUIRE_MOUNTED(disk);
    WriteRandomScripts(dir, 600, c.size);
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, std::string>> contents;
    for (const bool one : {true, false}) {
      disk.Clear();
      runs.push_back(
          RunProgram(ToolPath("mescomp2"), {"-o", "small"}, dir.path(), OneProcessor(one)));
      contents.push_back(FolderContents(dir, "small"));
    }
    EXPECT_NE(runs[0].out.find("Disk full"), std::string::npos) << c.what << runs[0].out;
    EXPECT_EQ(runs[0].exit_code, 1) << c.what;
    EXPECT_EQ(runs[1].out, runs[0].out) << c.what;
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code) << c.what;
    EXPECT_TRUE(contents[1] == contents[0]) << c.what << ": the outputs differ";
  }
}

// The files in flight stay within the limit of open files: what one file at a time does with 16
// open files, every processor does with 48.
TEST_F(Cli, ManyFilesWithFewOpenFilesSucceedOnEveryProcessorAsOnOne) {
  if (OnWindows()) GTEST_SKIP() << "a Linux limit";
  constexpr int kFiles = 1500;
  WriteRandomScripts(dir_, kFiles, 40);
  const std::string expected = kPackerBanner + AllProcessed(".", kFiles);
  RunOptions one = OneProcessor();
  one.open_files = 16;
  RunResult run = Run("mescomp2", {"-o", "."}, one);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 0);
  RunOptions every;
  every.open_files = 48;
  run = Run("mescomp2", {"-o", "."}, every);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace mes::cli
