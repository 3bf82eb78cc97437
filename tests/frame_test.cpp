// The frame over an in-memory platform that can refuse any operation on any call: error
// messages, failing console lines, failing writes and commits, and the location that each
// checked step reports, none of which a real file system produces on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "frame/batch_driver.h"
#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/front_door.h"
#include "frame/listing_table.h"
#include "frame/platform.h"

namespace mes {
namespace {

enum class Op {
  kWriteConsole,
  kList,
  kOpenInput,
  kReadInput,  // the first read of a file
  kCloseInput,
  kProbeOutput,
  kCreateOutput,
  kWriteOutput,
  kPlaceOutput,
  kFlushConsole
};

class FakePlatform;

// Files live in a map from path to bytes; directories are the directory parts of their paths
// (and `directories`). A path may be written with "./" and "//" ("./d//a.in" is "d/a.in"). Every
// call is logged; a failure is injected as "operation X refuses its n-th call with error e". The
// fake has primitives only: every rule is the frame's.
class FakePlatform final : public Platform {
 public:
  struct Failure {
    Op op;
    int nth;
    int error;
  };

  std::map<std::string, std::string> files;
  std::set<std::string> directories;    // "sub/": a directory entry "sub" of ""
  std::set<std::string> others;         // FIFOs, devices, dangling links: entries, no files
  std::set<std::string> hidden;         // paths with the hidden attribute, whatever their names
  std::set<std::string> system;         // paths with the system attribute
  std::set<std::string> read_only;      // outputs that may not be replaced
  std::set<std::string> unknown_kinds;  // paths whose kind the listing leaves to LookUp
  std::map<std::string, uint64_t>
      listed_sizes;  // the size the listing reports, when not the real one
  std::map<std::string, std::string> grows_after_open;      // appended once the file is open
  std::map<std::string, std::string> grows_after_read;      // appended once the file was read whole
  std::map<std::string, std::string> appears_before_place;  // made by another program meanwhile
  bool case_insensitive = false;     // names that differ only in case are one name
  bool lists_in_byte_order = false;  // else in reverse order of bytes
  bool named_temporaries = false;    // temporary outputs need a name
  std::set<uint64_t> running;        // processes that run, besides this one
  std::set<std::string> foreign;     // paths that another user owns
  std::vector<Failure> failures;
  std::string console;           // what reached standard output
  std::vector<std::string> log;  // every call, in order
  int outputs_pending = 0;       // outputs created and neither placed nor removed

  std::string ErrorMessage(int error) const override { return PosixErrorMessage(error); }
  bool IsSeparator(char c) const override { return c == '/'; }
  char PathSeparator() const override { return '/'; }
  bool NamesIgnoreCase() const override { return case_insensitive; }
  std::string NameKey(std::string_view name) const override {
    return case_insensitive ? FoldedName(name) : std::string(name);
  }
  bool OutOfRoom(int error) const override {
    return error == ENOSPC || error == EMFILE || error == kShortWrite;
  }
  uint32_t open_files_left = UINT32_MAX;
  uint32_t OpenFilesLeft() const override { return open_files_left; }

  uint32_t processors = 1;
  uint32_t ProcessorCount() const override { return processors; }
  uint64_t ProcessId() const override { return 77; }

  int WriteConsole(std::string_view bytes) override {
    log.push_back("console " + std::string(bytes));
    if (const int error = Check(Op::kWriteConsole)) return error;
    console += bytes;
    return 0;
  }

  // Console bytes are never kept back here; a refused flush comes from `failures`.
  int FlushConsole() override { return Check(Op::kFlushConsole); }

  std::string errors;  // what reached standard error
  int WriteError(std::string_view bytes) override {
    log.push_back("error " + std::string(bytes));
    errors += bytes;
    return 0;
  }

  // The console: none unless a case says so.
  ConsoleStreams console_streams;
  ConsoleStreams Console() override { return console_streams; }
  int WaitForEnter() override {
    log.push_back("wait for enter");
    return 0;
  }

  // Reported in reverse order of bytes unless `lists_in_byte_order`: the frame must sort them
  // itself.
  int ListDirectory(const std::string& written, Listing& listing) override {
    log.push_back("list " + written);
    if (const int error = Check(Op::kList)) return error;
    const std::string directory = Canonical(written);
    if (!directory.empty() && directories.count(directory) == 0 && !HoldsFiles(directory)) {
      return ENOENT;
    }
    listing.identity = Identity(directory);
    std::set<std::string> names;
    for (const auto& [path, bytes] : files)
      AddName(directory, path, names);
    for (const std::string& path : others)
      AddName(directory, path, names);
    for (const std::string& path : directories)
      AddName(directory, path.substr(0, path.size() - 1), names);
    std::vector<std::string> order(names.begin(), names.end());
    if (!lists_in_byte_order) std::reverse(order.begin(), order.end());
    for (const std::string& name : order) {
      DirectoryEntry entry = Entry(directory + name);
      entry.name = name;
      if (unknown_kinds.count(directory + name) != 0) entry.kind = EntryKind::kUnknown;
      if (const auto size = listed_sizes.find(directory + name); size != listed_sizes.end()) {
        entry.size = size->second;
      }
      listing.entries.push_back(entry);
    }
    return 0;
  }

  int Examine(const std::string& path, EntryKind& kind) override {
    log.push_back("examine " + path);
    // As stat takes it, a directory's name may end in separators.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
      name.pop_back();
    const std::string found = Find(name);
    if (found.empty()) return ENOENT;
    kind = Entry(found).kind;
    return 0;
  }

  int IdentifyDirectory(const std::string& directory, DirectoryIdentity& identity) override {
    identity = Identity(directory);
    return 0;
  }

  // A file's identity is its path as stored: no two names lead to one file here.
  int IdentifyFile(const std::string& path, FileIdentity& identity, EntryKind& kind) override {
    const std::string found = Find(path);
    if (found.empty()) return ENOENT;
    identity = {.device = 1, .inode = std::hash<std::string>()(found)};
    kind = Entry(found).kind;
    return 0;
  }

  int LookUp(const std::string& directory, std::string_view name, DirectoryEntry& entry) override {
    log.push_back("look " + directory + std::string(name));
    const std::string path = Find(directory + std::string(name));
    if (path.empty()) return ENOENT;
    entry = Entry(path);
    entry.name = path.substr(path.rfind('/') + 1);
    return 0;
  }

  int OpenInput(const std::string& path, std::unique_ptr<Input>& input, EntryKind& kind,
                uint64_t& size) override {
    log.push_back("open " + path);
    if (const int error = Check(Op::kOpenInput)) return error;
    const std::string found = Find(path);
    if (found.empty()) return ENOENT;
    kind = Entry(found).kind;
    if (kind != EntryKind::kRegular) return 0;
    size = files[found].size();
    if (const auto grow = grows_after_open.find(found); grow != grows_after_open.end()) {
      files[found] += grow->second;
    }
    input = std::make_unique<FakeInput>(*this, found);
    return 0;
  }

  int ProbeOutput(const std::string& path, OutputTarget& target) override {
    log.push_back("probe " + path);
    if (const int error = Check(Op::kProbeOutput)) return error;
    target = {};
    const std::string found = Find(path);
    if (found.empty()) return 0;
    if (directories.count(found + "/") != 0 || read_only.count(found) != 0) return EACCES;
    target = {.exists = true, .keeps = true, .kept = 0640};
    return 0;
  }

  int CreateOutput(const std::string& directory, const OutputTarget& target, TemporaryNames& names,
                   std::unique_ptr<Output>& output) override {
    log.push_back("create " + directory + (target.keeps ? " keeping" : ""));
    if (const int error = Check(Op::kCreateOutput)) return error;
    std::string name;
    if (named_temporaries) {
      int error = EEXIST;
      while (names.Next(name)) {
        log.push_back("try " + name);
        name = Canonical(name);
        if (files.count(name) == 0) {
          error = 0;
          break;
        }
      }
      if (error != 0) return error;
      files[name];
    }
    output = std::make_unique<FakeOutput>(*this, name);
    ++outputs_pending;
    return 0;
  }

  bool ProcessAlive(uint64_t process) const override {
    return process == ProcessId() || running.count(process) != 0;
  }

  int Owned(const std::string& path, bool& owned) override {
    owned = foreign.count(path) == 0;
    return Find(path).empty() ? ENOENT : 0;
  }

  int RemoveFile(const std::string& path) override {
    log.push_back("remove " + path);
    return files.erase(path) != 0 ? 0 : ENOENT;
  }

  bool Logged(const std::string& entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

 private:
  class FakeInput final : public Input {
   public:
    FakeInput(FakePlatform& platform, std::string path) : platform_(platform), path_(path) {}
    int Read(std::span<uint8_t> into, size_t& got) override {
      platform_.log.push_back("read " + std::to_string(into.size()) + "@" +
                              std::to_string(offset_));
      if (offset_ == 0) {
        if (const int error = platform_.Check(Op::kReadInput)) return error;
      }
      const std::string& bytes = platform_.files[path_];
      got = std::min(into.size(), bytes.size() - std::min(bytes.size(), offset_));
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset_), got, into.begin());
      offset_ += got;
      if (got == 0) {
        if (const auto grow = platform_.grows_after_read.find(path_);
            grow != platform_.grows_after_read.end()) {
          platform_.files[path_] += grow->second;
        }
      }
      return 0;
    }
    int Length(uint64_t& size) override {
      platform_.log.push_back("length");
      size = platform_.files[path_].size();
      return 0;
    }
    int Close() override {
      if (closed_) return 0;
      closed_ = true;
      platform_.log.push_back("close");
      return platform_.Check(Op::kCloseInput);
    }

   private:
    FakePlatform& platform_;
    std::string path_;
    size_t offset_ = 0;
    bool closed_ = false;
  };

  class FakeOutput final : public Output {
   public:
    FakeOutput(FakePlatform& platform, std::string name) : platform_(platform), name_(name) {}
    ~FakeOutput() override {
      if (placed_) return;
      platform_.log.push_back("abort");
      if (!name_.empty()) platform_.files.erase(name_);
      --platform_.outputs_pending;
    }
    int Write(std::span<const uint8_t> bytes) override {
      platform_.log.push_back("write " + std::to_string(bytes.size()));
      if (const int error = platform_.Check(Op::kWriteOutput)) return error;
      bytes_.append(bytes.begin(), bytes.end());
      return 0;
    }
    int Place(const std::string& path, const OutputTarget* replacing, TemporaryNames&) override {
      platform_.log.push_back((replacing != nullptr ? "replace " : "place ") + path +
                              (replacing != nullptr && replacing->keeps ? " keeping" : ""));
      if (const auto appear = platform_.appears_before_place.find(path);
          appear != platform_.appears_before_place.end()) {
        platform_.files[path] = appear->second;
        platform_.appears_before_place.erase(appear);
      }
      if (const int error = platform_.Check(Op::kPlaceOutput)) return error;
      const std::string found = platform_.Find(path);
      if (replacing == nullptr && !found.empty()) return kNameTaken;
      if (!found.empty()) platform_.files.erase(found);
      platform_.files[Canonical(path)] = bytes_;
      if (!name_.empty()) platform_.files.erase(name_);
      placed_ = true;
      --platform_.outputs_pending;
      return 0;
    }

   private:
    FakePlatform& platform_;
    std::string name_;  // of a named temporary file
    std::string bytes_;
    bool placed_ = false;
  };

  static DirectoryIdentity Identity(const std::string& directory) {
    return {.inode = std::hash<std::string>()(Canonical(directory))};
  }

  // `path` without "." components and empty ones; a directory part keeps its closing "/".
  static std::string Canonical(const std::string& path) {
    std::string canonical;
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::string part = path.substr(start, end - start);
      if (!part.empty() && part != ".") {
        canonical += part;
        if (end < path.size()) canonical += '/';
      }
      start = end + 1;
    }
    return canonical;
  }

  bool HoldsFiles(const std::string& directory) const {
    for (const auto& [path, bytes] : files) {
      if (path.compare(0, directory.size(), directory) == 0) return true;
    }
    return false;
  }

  static void AddName(const std::string& directory, const std::string& path,
                      std::set<std::string>& names) {
    if (path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0) {
      return;
    }
    const std::string rest = path.substr(directory.size());
    names.insert(rest.substr(0, rest.find('/')));
  }

  // The path of the entry that `path` names, as it is stored; "" when there is none.
  std::string Find(const std::string& written) const {
    const std::string path = Canonical(written);
    const auto same = [&](const std::string& stored) {
      if (stored.size() != path.size()) return false;
      for (size_t i = 0; i < path.size(); ++i) {
        const char a = path[i], b = stored[i];
        if (a != b && (!case_insensitive || std::toupper(a) != std::toupper(b))) return false;
      }
      return true;
    };
    if (files.count(path) != 0 || others.count(path) != 0 || directories.count(path + "/") != 0 ||
        HoldsFiles(path + "/")) {
      return path;
    }
    if (!case_insensitive) return "";
    for (const auto& [stored, bytes] : files) {
      if (same(stored)) return stored;
    }
    return "";
  }

  DirectoryEntry Entry(const std::string& path) const {
    DirectoryEntry entry;
    if (const auto file = files.find(path); file != files.end()) {
      entry.kind = EntryKind::kRegular;
      entry.size = file->second.size();
    } else if (directories.count(path + "/") != 0 || HoldsFiles(path + "/")) {
      entry.kind = EntryKind::kDirectory;
    } else {
      entry.kind = EntryKind::kOther;
    }
    const size_t slash = path.rfind('/');
    entry.hidden = path[slash == std::string::npos ? 0 : slash + 1] == '.' || hidden.count(path);
    entry.system = system.count(path) != 0;
    return entry;
  }

  int Check(Op op) {
    const int n = ++calls_[op];
    for (const Failure& failure : failures) {
      if (failure.op == op && failure.nth == n) return failure.error;
    }
    return 0;
  }

  std::map<Op, int> calls_;
};

// Adds 1 to every byte, and its check undoes that and compares; can report an oversized result or
// get the last byte wrong on a chosen call.
class FakeCoder final : public Coder {
 public:
  int overflow_on_call = 0;
  int corrupt_on_call = 0;
  int calls = 0;
  int checks = 0;
  CoderOptions options;  // as Configure last gave them

  void Configure(const CoderOptions& given) override { options = given; }

  CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    ++calls;
    if (calls == overflow_on_call) return CodeResult{0, true};
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<uint8_t>(in[i] + 1);
    if (calls == corrupt_on_call && n > 0) out[n - 1] = 0;
    return CodeResult{static_cast<uint32_t>(n), in.size() > out.size()};
  }

  // An input that begins with "r" leans on the files before it.
  bool SelfContained(std::span<const uint8_t> in) override { return in.empty() || in[0] != 'r'; }

  bool Verify(std::span<const uint8_t> in, std::span<const uint8_t> out) override {
    ++checks;
    if (in.size() != out.size()) return false;
    for (size_t i = 0; i < in.size(); ++i) {
      if (static_cast<uint8_t>(out[i] - 1) != in[i]) return false;
    }
    return true;
  }
};

const ToolSettings kTool{.name = "tool",
                         .banner = "Banner",
                         .default_mask = "*.in",
                         .output_extension = "out",
                         .coder_verb = "codes",
                         .input_capacity = 10,
                         .output_capacity = 10};

struct Frame {
  FakePlatform platform;
  FakeCoder coder;
  const ToolSettings* settings = &kTool;
  int exit_code = -1;

  int Run(std::vector<std::string_view> args = {}) {
    static FrameBuffers buffers;
    exit_code = RunCommand(*settings, "tool", platform, coder, buffers, args);
    return exit_code;
  }
};

std::string Report(CheckSite site, const std::string& line2) {
  return FailureReport("tool", site, line2);
}

// Line 1 of the report at the end of the console bytes.
std::string ReportLine1(const std::string& console) {
  const size_t start = console.rfind("Exception ");
  if (start == std::string::npos) return "";
  return console.substr(start, console.find('\n', start) - start + 1);
}

std::string ReportLine2(const std::string& console) {
  const size_t start = console.rfind("Exception ");
  if (start == std::string::npos) return "";
  return console.substr(console.find('\n', start) + 1);
}

TEST(Frame, ProcessesEachFileInTheOrderOfItsSteps) {
  Frame frame;
  frame.platform.files = {{"b.in", "xyz"}, {"a.in", "abc"}, {"c.txt", "no"}};
  EXPECT_EQ(frame.Run(), 0);
  EXPECT_EQ(frame.platform.console, "Banner\r\nProcessing a.out\r\nProcessing b.out\r\n");
  EXPECT_EQ(frame.platform.log,
            (std::vector<std::string>{
                "console Banner\r\n", "list ", "open a.in", "read 3@0", "read 1@3",
                // Once per directory of outputs: what killed runs left there.
                "list ", "create ", "write 3",
                // The line once the file is prepared, at its turn, then the output in place.
                "console Processing a.out\r\n", "length", "close", "place a.out", "open b.in",
                "read 3@0", "read 1@3", "create ", "write 3", "console Processing b.out\r\n",
                "length", "close", "place b.out"}));
  EXPECT_EQ(frame.platform.files["a.out"], "bcd");
  EXPECT_EQ(frame.platform.files["b.out"], "yz{");
}

TEST(Frame, TheCoderLearnsHowManyProcessorsTheRunMayUse) {
  Frame frame;
  frame.platform.processors = 6;
  frame.platform.files = {{"a.in", "abc"}};
  EXPECT_EQ(frame.Run(), 0);
  EXPECT_EQ(frame.coder.options.processors, 6u);
}

TEST(Frame, TheSizeThatCountsIsTheOpenFilesAndAChangeWhileReadIsRefused) {
  // Grown since the search: the whole file is coded, and the limit applies to its new size.
  Frame grown;
  grown.platform.files = {{"a.in", "abcde"}, {"b.in", std::string(11, 'x')}};
  grown.platform.listed_sizes = {{"a.in", 2}, {"b.in", 1}};
  EXPECT_EQ(grown.Run(), 1);
  EXPECT_EQ(grown.platform.files["a.out"], "bcdef");
  EXPECT_EQ(grown.platform.console,
            "Banner\r\nProcessing a.out\r\n" +
                Report(CheckSite::kInputTooLarge, "b.in is 11 bytes, more than the 10 that fit."));
  EXPECT_FALSE(grown.platform.Logged("read 1@0"));

  // Shrunk since the search: refused as a short read before any read, and no output announced.
  Frame shrunk;
  shrunk.platform.files = {{"a.in", "ab"}};
  shrunk.platform.listed_sizes = {{"a.in", 5}};
  EXPECT_EQ(shrunk.Run(), 1);
  EXPECT_EQ(shrunk.platform.console,
            "Banner\r\n" + Report(CheckSite::kReadInput, "Read beyond end of file"));
  EXPECT_FALSE(shrunk.platform.Logged("read 2@0"));
  EXPECT_FALSE(shrunk.platform.Logged("create "));

  // Grown while read: refused with the name, never coded from the part that was read.
  Frame growing;
  growing.platform.files = {{"a.in", "ab"}};
  growing.platform.grows_after_open = {{"a.in", "c"}};
  EXPECT_EQ(growing.Run(), 1);
  EXPECT_EQ(growing.platform.console,
            "Banner\r\n" + Report(CheckSite::kReadInput, "a.in changed size while it was read."));
  EXPECT_FALSE(growing.platform.Logged("create "));
}

TEST(Frame, NamedFileThatIsMissingEndsTheRunBeforeAnythingIsOpened) {
  Frame frame;
  frame.platform.files = {{"a.in", "a"}, {"b.in", "b"}};
  EXPECT_EQ(frame.Run({"a.in", "typo.in", "b.in", "*.none"}), 1);
  EXPECT_EQ(frame.platform.console, "Banner\r\n" + Report(CheckSite::kOpenInput, "File not found"));
  EXPECT_FALSE(frame.platform.Logged("open a.in"));
  EXPECT_EQ(frame.platform.files.count("a.out"), 0u);
}

// However the masks write a directory, the search lists it once; the run takes each folder's
// files in file order, the folders in the order they first appear, and a file that an earlier
// mask took is not taken again, whether the later mask names it with wildcards, by its name, or
// by its name in other letters. The path shown is that of the file's first match.
TEST(Frame, MasksOverOneDirectoryWrittenSeveralWaysTakeEachFileOnce) {
  Frame frame;
  frame.platform.files = {{"d/a.in", "a"},   {"d/b.in", "b"}, {"d/B.in", "c"},
                          {"d/b.r.in", "d"}, {"d/c.in", "e"}, {"e.in", "f"}};
  EXPECT_EQ(frame.Run({"d/b*.in", "d//*.in", "./d/A.IN", "*.in", "./d/*.IN", "d/C.in", "e.in",
                       "./d//b.in"}),
            0);
  EXPECT_EQ(frame.platform.console,
            "Banner\r\nProcessing d//a.out\r\nProcessing d/B.out\r\nProcessing d/b.out\r\n"
            "Processing d/b.r.out\r\nProcessing d//c.out\r\nProcessing e.out\r\n");
  EXPECT_EQ(frame.platform.files["d/a.out"], "b");
  EXPECT_EQ(frame.platform.files["d/B.out"], "d");
  EXPECT_EQ(frame.platform.files["d/b.out"], "c");
  // The search is over before the first input is opened; what lists a folder after that looks
  // for the leftovers of killed runs where outputs go.
  const std::vector<std::string>& log = frame.platform.log;
  const auto first_open = std::find_if(
      log.begin(), log.end(), [](const std::string& call) { return call.rfind("open ", 0) == 0; });
  std::vector<std::string> search_lists;
  std::copy_if(log.begin(), first_open, std::back_inserter(search_lists),
               [](const std::string& call) { return call.rfind("list ", 0) == 0; });
  EXPECT_EQ(search_lists, (std::vector<std::string>{"list d/", "list "}));
}

// A commit refused because the input changed size names the input; the old output stays.
TEST(Frame, InputThatChangedBeforeTheCommitIsNamedInTheReport) {
  Frame frame;
  frame.platform.files = {{"a.in", "a"}, {"a.out", "old"}};
  frame.platform.failures = {{Op::kPlaceOutput, 1, kInputChanged}};
  EXPECT_EQ(frame.Run(), 1);
  EXPECT_EQ(frame.platform.console,
            "Banner\r\nProcessing a.out\r\n" +
                Report(CheckSite::kCommitOutput, "a.in changed size while it was read."));
  EXPECT_EQ(frame.platform.files["a.out"], "old");
  EXPECT_EQ(frame.platform.outputs_pending, 0);
}

// --- The platform's rules, once, over its primitives ---------------------------------------------

TEST(Frame, RulesOfTheSearchAndTheOutputsHoldOverThePrimitives) {
  const std::string not_found = Report(CheckSite::kOpenInput, "File not found");
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> set_up;
    std::vector<std::string_view> args;
    std::string out;                             // after the banner
    std::map<std::string, std::string> outputs;  // what must be there afterwards
    std::vector<std::string> logged;             // calls that must have been made
  };
  const Case cases[] = {
      {"a wildcard takes regular visible files, links to them included",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}, {".h.in", "h"}, {"s.in", "s"}, {"l.in", "l"}, {"d.in/x", ""}};
         p.others = {"pipe.in"};
         p.system = {"s.in"};
         p.unknown_kinds = {"l.in", "pipe.in"};
       },
       {},
       "Processing a.out\r\nProcessing l.out\r\n",
       {{"a.out", "b"}, {"l.out", "m"}},
       {"look l.in"}},
      {"a named mask takes a hidden file",
       [](FakePlatform& p) {
         p.files = {{".h.in", "h"}};
       },
       {".h.in"},
       "Processing .h.out\r\n",
       {{".h.out", "i"}},
       {}},
      {"a named mask takes its exact name over one that differs in case",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}, {"A.in", "b"}};
       },
       {"A.in"},
       "Processing A.out\r\n",
       {{"A.out", "c"}},
       {}},
      {"else the first in file order of those equal but for case, once",
       [](FakePlatform& p) {
         p.files = {{"a.IN", "a"}, {"A.in", "b"}};
       },
       {"a.in"},
       "Processing A.out\r\n",
       {{"A.out", "c"}},
       {"list "}},
      {"whatever order the listing gives them in",
       [](FakePlatform& p) {
         p.lists_in_byte_order = true;
         p.files = {{"a.In", "x"}, {"A.iN", "a"}, {"a.IN", "y"}};
       },
       {"A.IN"},
       "Processing A.out\r\n",
       {{"A.out", "b"}},
       {}},
      {"on a case-insensitive system the name the directory holds",
       [](FakePlatform& p) {
         p.case_insensitive = true;
         p.files = {{"A.IN", "a"}};
       },
       {"a.in"},
       "Processing A.out\r\n",
       {{"A.out", "b"}},
       {}},
      {"a named mask that names nothing ends the run before anything is written",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}};
       },
       {"a.in", "b.in"},
       not_found,
       {{"a.out", ""}},
       {}},
      {"a named mask that names a directory is the default mask in it",
       [](FakePlatform& p) {
         p.files = {{"d.in/x", ""}, {"d.in/y.in", "y"}};
       },
       {"d.in"},
       "Processing d.in/y.out\r\n",
       {{"d.in/y.out", "z"}},
       {"list d.in/"}},
      {"a directory that cannot be listed ends the run before anything is written",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}, {"sub/b.in", "b"}, {"c.in", "c"}};
         p.failures = {{Op::kList, 1, EACCES}};
       },
       {"a.in", "sub/*.in", "c.in"},
       Report(CheckSite::kListDirectory, "File access denied"),
       {{"a.out", ""}},
       {}},
      {"one that holds no match is a quiet success",
       [](FakePlatform& p) {
         p.files = {{"sub/b.txt", "b"}};
       },
       {"sub/*.in"},
       "",
       {},
       {"list sub/"}},
      {"a new output name that something took since the listing is looked at and replaced",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}};
         p.appears_before_place = {{"a.out", "other"}};
       },
       {},
       "Processing a.out\r\n",
       {{"a.out", "b"}},
       {"place a.out", "probe a.out", "replace a.out keeping"}},
      {"and refused where an existing one would be",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}};
         p.appears_before_place = {{"a.out", "other"}};
         p.read_only = {"a.out"};
       },
       {},
       "Processing a.out\r\n" + Report(CheckSite::kCommitOutput, "File access denied"),
       {{"a.out", "other"}},
       {}},
      {"an output name that the listing held is looked at before the output is made",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}, {"a.out", "old"}};
       },
       {},
       "Processing a.out\r\n",
       {{"a.out", "b"}},
       {"probe a.out", "create  keeping", "replace a.out keeping"}},
      {"a hidden temporary name that is taken gives way to the next",
       [](FakePlatform& p) {
         p.named_temporaries = true;
         p.files = {{"sub/a.in", "a"}, {"sub/.mes-output-77-1", "left"}};
       },
       {"sub/*.in"},
       "Processing sub/a.out\r\n",
       {{"sub/a.out", "b"}, {"sub/.mes-output-77-1", "left"}},
       {"try sub/.mes-output-77-1", "try sub/.mes-output-77-2"}},
      {"a file that grew after it was read is refused at its commit",
       [](FakePlatform& p) {
         p.files = {{"a.in", "a"}, {"a.out", "old"}};
         p.grows_after_read = {{"a.in", "b"}};
       },
       {},
       "Processing a.out\r\n" +
           Report(CheckSite::kCommitOutput, "a.in changed size while it was read."),
       {{"a.out", "old"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    c.set_up(frame.platform);
    frame.Run(c.args);
    EXPECT_EQ(frame.platform.console, "Banner\r\n" + c.out);
    EXPECT_EQ(frame.exit_code, c.out.find("Exception") == std::string::npos ? 0 : 1);
    for (const auto& [path, bytes] : c.outputs) {
      EXPECT_EQ(frame.platform.files[path], bytes) << path;
    }
    for (const std::string& call : c.logged) {
      EXPECT_TRUE(frame.platform.Logged(call)) << call;
    }
    EXPECT_EQ(frame.platform.outputs_pending, 0);
    // No temporary file of the run is left, named or not.
    for (const auto& [path, bytes] : frame.platform.files) {
      if (path.find(".mes-output-") != std::string::npos) {
        EXPECT_EQ(bytes, "left") << path;
      }
    }
  }
}

// A killed run may leave a hidden temporary file. The next run that writes into that directory
// removes those whose process is gone and that its user owns, and nothing else.
TEST(Frame, LeftoversOfKilledRunsGoFromTheDirectoriesOfTheOutputs) {
  Frame frame;
  frame.platform.files = {{"sub/a.in", "a"},
                          {"sub/b.in", "b"},
                          {"sub/.mes-output-12-3", "gone"},
                          {"sub/.mes-output-13-1", "runs"},
                          {"sub/.mes-output-14-1", "another user's"},
                          {"sub/.mes-output-77-1", "this run's number"},
                          {"sub/.mes-output-15", "no counter"},
                          {"sub/.mes-output-016-1", "no such number"},
                          {"sub/.mes-output-18-1x", "no such number"},
                          {"sub/.mes-output-19-1/x", "in a directory"},
                          {"other/.mes-output-12-4", "no output here"}};
  frame.platform.running = {13};
  frame.platform.foreign = {"sub/.mes-output-14-1"};
  const std::map<std::string, std::string> before = frame.platform.files;
  EXPECT_EQ(frame.Run({"sub/*.in"}), 0);
  EXPECT_EQ(std::count(frame.platform.log.begin(), frame.platform.log.end(), "list sub/"), 2);
  for (const auto& [path, bytes] : before) {
    if (path == "sub/.mes-output-12-3") {
      EXPECT_EQ(frame.platform.files.count(path), 0u) << path;
    } else {
      EXPECT_EQ(frame.platform.files[path], bytes) << path;
    }
  }
  EXPECT_EQ(frame.platform.files["sub/a.out"], "b");
  EXPECT_EQ(frame.platform.files["sub/b.out"], "c");
}

TEST(Frame, TemporaryNamesRunOutAfterAHundredTries) {
  Frame frame;
  frame.platform.named_temporaries = true;
  frame.platform.files = {{"a.in", "a"}};
  for (int n = 1; n <= 100; ++n)
    frame.platform.files[".mes-output-77-" + std::to_string(n)] = "";
  EXPECT_EQ(frame.Run(), 1);
  EXPECT_EQ(frame.platform.console,
            "Banner\r\n" + Report(CheckSite::kCreateOutput, "I/O error " + std::to_string(EEXIST)));
  EXPECT_FALSE(frame.platform.Logged("try .mes-output-77-101"));
}

// --- Error numbers -------------------------------------------------------------------------------

struct ErrorCase {
  int error;
  std::string line2;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << "error " << c.error;
}

class ErrorMessages : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMessages, RefusedOpenReportsTheMessageOfItsErrorNumber) {
  Frame frame;
  frame.platform.files = {{"a.in", "abc"}};
  frame.platform.failures = {{Op::kOpenInput, 1, GetParam().error}};
  EXPECT_EQ(frame.Run(), 1);
  EXPECT_EQ(frame.platform.console,
            std::string("Banner\r\nException EInOutError in module tool at 00403198.\n") +
                GetParam().line2 + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Frame, ErrorMessages,
    ::testing::Values(
        ErrorCase{ENOENT, "File not found."}, ErrorCase{ENOTDIR, "File not found."},
        ErrorCase{ENAMETOOLONG, "Invalid filename."}, ErrorCase{EMFILE, "Too many open files."},
        ErrorCase{ENFILE, "Too many open files."}, ErrorCase{EACCES, "File access denied."},
        ErrorCase{EPERM, "File access denied."}, ErrorCase{EROFS, "File access denied."},
        ErrorCase{kShortRead, "Read beyond end of file."}, ErrorCase{kShortWrite, "Disk full."},
        ErrorCase{kNotRegularFile, "File not found."},
        // Every way of not fitting is a full disk.
        ErrorCase{ENOSPC, "Disk full."},
#ifdef EDQUOT
        ErrorCase{EDQUOT, "Disk full."},
#endif
        ErrorCase{EFBIG, "Disk full."},
        // The platform's own numbers, not the frame's, whatever their value.
        ErrorCase{EIO, "I/O error 5."}, ErrorCase{EISDIR, "I/O error 21."},
        ErrorCase{EBADF, "I/O error 9."},
        // Numbers that equal the frame's own short-read and short-write codes elsewhere.
        ErrorCase{ENETDOWN, "I/O error " + std::to_string(ENETDOWN) + "."},
        ErrorCase{ENETUNREACH, "I/O error " + std::to_string(ENETUNREACH) + "."}));

// Windows' own numbers (GetLastError) carry over to the same messages.
TEST(Frame, WindowsErrorNumbersGiveTheMessagesOfTheFailureTable) {
  const ErrorCase cases[] = {
      {2, "File not found."},
      {3, "Invalid filename."},
      {4, "Too many open files."},
      {5, "File access denied."},
      {112, "Disk full."},
      {39, "Disk full."},
      {kShortRead, "Read beyond end of file."},
      {kShortWrite, "Disk full."},
      {kNotRegularFile, "File not found."},
      {kInputChanged, "File changed while it was read."},
      {32, "I/O error 32."},
      {87, "I/O error 87."},
      {100, "I/O error 100."},
      {101, "I/O error 101."},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(WindowsErrorMessage(c.error) + ".", c.line2) << c.error;
  }
}

// --- Console lines -------------------------------------------------------------------------------

TEST(Frame, RefusedBannerEndsTheRunBeforeAnySearch) {
  Frame frame;
  frame.platform.files = {{"a.in", "abc"}};
  frame.platform.failures = {{Op::kWriteConsole, 1, EPIPE}};
  EXPECT_EQ(frame.Run(), 1);
  // The report is still attempted, after the failed banner.
  EXPECT_EQ(frame.platform.console, Report(CheckSite::kBannerLine, "I/O error 32"));
  EXPECT_EQ(frame.platform.log.size(), 2u);
  EXPECT_FALSE(frame.platform.Logged("find *.in"));
}

TEST(Frame, RefusedProcessingLineAbortsTheOutputAndTouchesNoLaterFile) {
  Frame frame;
  frame.platform.files = {{"a.in", "abc"}, {"b.in", "def"}};
  frame.platform.failures = {{Op::kWriteConsole, 2, kShortWrite}};
  EXPECT_EQ(frame.Run(), 1);
  EXPECT_EQ(frame.platform.console, "Banner\r\n" + Report(CheckSite::kProcessingLine, "Disk full"));
  const std::vector<std::string> tail(frame.platform.log.end() - 3, frame.platform.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"console Processing a.out\r\n", "abort", tail.back()}));
  EXPECT_EQ(tail.back().rfind("console Exception", 0), 0u);
  // The file was prepared before its line, and nothing after it was touched.
  EXPECT_EQ(frame.coder.calls, 1);
  EXPECT_EQ(frame.platform.outputs_pending, 0);
  EXPECT_FALSE(frame.platform.Logged("open b.in"));
  EXPECT_EQ(frame.platform.files.count("a.out"), 0u);
}

TEST(Frame, LinesKeptBackAndRefusedAtTheEndFailTheRun) {
  // The platform may keep console lines and write them in blocks; the last block is written at
  // the end, and its refusal is a failed console line like any other.
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    std::map<std::string, std::string> files;
    std::string report;  // empty: exit code 1 without a report
  };
  const Case cases[] = {
      {"after files", {}, {{"a.in", "abc"}}, Report(CheckSite::kProcessingLine, "I/O error 32")},
      {"banner only", {}, {{"a.txt", "abc"}}, Report(CheckSite::kBannerLine, "I/O error 32")},
      {"version", {"--version"}, {}, ""},
      {"usage", {"--help"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    frame.platform.files = c.files;
    frame.platform.failures = {{Op::kFlushConsole, 1, EPIPE}};
    EXPECT_EQ(frame.Run(c.args), 1);
    EXPECT_EQ(ReportLine1(frame.platform.console) + ReportLine2(frame.platform.console), c.report);
  }
  // Outputs finished before the refusal stay complete.
  Frame frame;
  frame.platform.files = {{"a.in", "abc"}};
  frame.platform.failures = {{Op::kFlushConsole, 1, EPIPE}};
  frame.Run();
  EXPECT_EQ(frame.platform.files["a.out"], "bcd");
}

// --- Failing steps -------------------------------------------------------------------------------

enum class Step {
  kProcessingLine,
  kOpen,
  kInputTooLarge,
  kRead,
  kCreate,
  kOutputTooLarge,
  kVerify,
  kWrite,
  kCommit,
  kCloseInput
};

struct StepCase {
  const char* name;
  Step step;
  bool announced;  // the "Processing " line of the failing file reached the console
  bool aborts;     // an output had been created and must be removed
};

const StepCase kSteps[] = {
    {"processing line", Step::kProcessingLine, false, true},
    {"open", Step::kOpen, false, false},
    {"input too large", Step::kInputTooLarge, false, false},
    {"read", Step::kRead, false, false},
    {"create", Step::kCreate, false, false},
    {"output too large", Step::kOutputTooLarge, true, true},
    {"verify", Step::kVerify, true, true},
    {"write", Step::kWrite, true, true},
    {"commit", Step::kCommit, true, true},
    {"close input", Step::kCloseInput, true, false},
};

// Runs over a.in, b.in and c.in with `step` failing on file `nth` (1 to 3).
Frame RunFailing(Step step, int nth) {
  Frame frame;
  frame.platform.files = {{"a.in", "abc"}, {"b.in", "def"}, {"c.in", "ghi"}};
  std::vector<FakePlatform::Failure>& failures = frame.platform.failures;
  switch (step) {
    case Step::kProcessingLine:  // the banner comes first
      failures = {{Op::kWriteConsole, nth + 1, EIO}};
      break;
    case Step::kOpen:
      failures = {{Op::kOpenInput, nth, ENOENT}};
      break;
    case Step::kInputTooLarge:
      frame.platform.files[std::string(1, static_cast<char>('a' + nth - 1)) + ".in"] =
          "0123456789X";
      break;
    case Step::kRead:
      failures = {{Op::kReadInput, nth, kShortRead}};
      break;
    case Step::kCreate:
      failures = {{Op::kCreateOutput, nth, EACCES}};
      break;
    case Step::kOutputTooLarge:
      frame.coder.overflow_on_call = nth;
      break;
    case Step::kVerify:
      frame.coder.corrupt_on_call = nth;
      break;
    case Step::kWrite:
      failures = {{Op::kWriteOutput, nth, ENOSPC}};
      break;
    case Step::kCommit:
      failures = {{Op::kPlaceOutput, nth, EIO}};
      break;
    case Step::kCloseInput:
      failures = {{Op::kCloseInput, nth, EIO}};
      break;
  }
  frame.Run();
  return frame;
}

TEST(Frame, EveryFailingStepEndsTheRunAndLeavesFinishedOutputsAlone) {
  for (const StepCase& step : kSteps) {
    SCOPED_TRACE(step.name);
    const Frame frame = RunFailing(step.step, 2);
    EXPECT_EQ(frame.exit_code, 1);
    const FakePlatform& platform = frame.platform;
    EXPECT_EQ(platform.console.rfind("Banner\r\nProcessing a.out\r\n", 0), 0u) << platform.console;
    EXPECT_EQ(platform.console.find("Processing b.out") != std::string::npos, step.announced);
    EXPECT_EQ(platform.files.at("a.out"), "bcd");
    // Only a failure after the whole output was committed leaves one for the failing file.
    EXPECT_EQ(platform.files.count("b.out"), step.step == Step::kCloseInput ? 1u : 0u);
    EXPECT_EQ(platform.outputs_pending, 0) << "the temporary output of b.in stays behind";
    const auto abort = std::find(platform.log.begin(), platform.log.end(), "abort");
    EXPECT_EQ(abort != platform.log.end(), step.aborts);
    EXPECT_FALSE(platform.Logged("open c.in"));
    EXPECT_EQ(platform.log.back().rfind("console Exception", 0), 0u) << "nothing after the report";
  }
}

TEST(Frame, EachCheckedStepReportsItsOwnFixedLocation) {
  const std::regex line1("Exception EInOutError in module tool at [0-9A-F]{8}\\.\n");
  std::map<std::string, std::string> location_of;
  std::set<std::string> locations;
  for (const StepCase& step : kSteps) {
    SCOPED_TRACE(step.name);
    const std::string first = ReportLine1(RunFailing(step.step, 1).platform.console);
    const std::string third = ReportLine1(RunFailing(step.step, 3).platform.console);
    EXPECT_TRUE(std::regex_match(first, line1)) << first;
    EXPECT_EQ(first, third) << "the location depends on the file";
    EXPECT_TRUE(locations.insert(first).second) << "shared with another step: " << first;
  }
}

TEST(Frame, LineTwoAlwaysEndsWithExactlyOneDot) {
  for (const StepCase& step : kSteps) {
    SCOPED_TRACE(step.name);
    const std::string line2 = ReportLine2(RunFailing(step.step, 2).platform.console);
    ASSERT_GE(line2.size(), 4u) << line2;
    EXPECT_EQ(line2.substr(line2.size() - 3), ".\r\n") << line2;
    EXPECT_NE(line2[line2.size() - 4], '.') << line2;
  }
  // The messages of the capacity checks carry their own closing dot.
  EXPECT_EQ(ReportLine2(RunFailing(Step::kInputTooLarge, 2).platform.console),
            "b.in is 11 bytes, more than the 10 that fit.\r\n");
  EXPECT_EQ(ReportLine2(RunFailing(Step::kOutputTooLarge, 2).platform.console),
            "b.in codes to more than the 10 bytes that fit.\r\n");
  EXPECT_EQ(ReportLine2(RunFailing(Step::kVerify, 2).platform.console),
            "b.in does not unpack to its script: internal error.\r\n");
  EXPECT_EQ(FailureReport("m", CheckSite::kOpenInput, "Ends."),
            "Exception EInOutError in module m at 00403198.\nEnds.\r\n");
  EXPECT_EQ(FailureReport("m", CheckSite::kOpenInput, "I/O error 28"),
            "Exception EInOutError in module m at 00403198.\nI/O error 28.\r\n");
}

TEST(Frame, ResultThatFailsTheCodersCheckIsNeverWritten) {
  Frame frame;
  frame.platform.files = {
      {"a.in", "abc"}, {"b.in", "def"}, {"c.in", "ghi"}, {"c.out", "old"}, {"sub/d.in", "jkl"}};
  frame.coder.corrupt_on_call = 3;
  EXPECT_EQ(frame.Run({"*.in", "sub/*.in"}), 1);
  EXPECT_EQ(
      frame.platform.console,
      "Banner\r\nProcessing a.out\r\nProcessing b.out\r\nProcessing c.out\r\n" +
          Report(CheckSite::kVerifyOutput, "c.in does not unpack to its script: internal error."));
  EXPECT_EQ(frame.platform.files.at("a.out"), "bcd");
  EXPECT_EQ(frame.platform.files.at("b.out"), "efg");
  EXPECT_EQ(frame.platform.files.at("c.out"), "old");
  EXPECT_EQ(frame.platform.outputs_pending, 0);
  EXPECT_FALSE(frame.platform.Logged("open sub/d.in"));
  // Checked once per file, and the failed result not even written to the temporary output.
  EXPECT_EQ(frame.coder.checks, 3);
  const auto probed =
      std::find(frame.platform.log.begin(), frame.platform.log.end(), "probe c.out");
  ASSERT_NE(probed, frame.platform.log.end());
  EXPECT_EQ(std::vector<std::string>(probed + 1, frame.platform.log.end() - 1),
            (std::vector<std::string>{"create  keeping", "abort", "console Processing c.out\r\n"}));

  // The report names the input by its path as the mask wrote it.
  Frame in_directory;
  in_directory.platform.files = {{"sub/d.in", "jkl"}};
  in_directory.coder.corrupt_on_call = 1;
  EXPECT_EQ(in_directory.Run({"sub/*.in"}), 1);
  EXPECT_EQ(ReportLine2(in_directory.platform.console),
            "sub/d.in does not unpack to its script: internal error.\r\n");
}

TEST(Frame, InputOfExactlyTheCapacityIsCoded) {
  Frame frame;
  frame.platform.files = {{"a.in", "0123456789"}};
  EXPECT_EQ(frame.Run(), 0);
  EXPECT_EQ(frame.platform.files["a.out"], "123456789:");
}

// --- An output directory and a listing ----------------------------------------------------------

TEST(Frame, OutputDirectoryTakesEveryOutputOnceItIsKnownToBeADirectory) {
  Frame frame;
  frame.platform.files = {{"a.in", "a"}, {"sub/b.in", "b"}, {"b.out", "old"}};
  frame.platform.directories = {"out/"};
  EXPECT_EQ(frame.Run({"-o", "out", "*.in", "sub/*.in"}), 0);
  EXPECT_EQ(frame.platform.console, "Banner\r\nProcessing out/a.out\r\nProcessing out/b.out\r\n");
  EXPECT_EQ(frame.platform.files["out/a.out"], "b");
  EXPECT_EQ(frame.platform.files["out/b.out"], "c");
  EXPECT_EQ(frame.platform.files.count("a.out"), 0u);
  EXPECT_EQ(frame.platform.files.count("sub/b.out"), 0u);
  EXPECT_EQ(frame.platform.files["b.out"], "old");
  // Looked at right after the banner; the temporary outputs are made in it.
  ASSERT_GE(frame.platform.log.size(), 3u);
  EXPECT_EQ(frame.platform.log[1], "examine out");
  EXPECT_EQ(frame.platform.log[2], "list ");
  EXPECT_TRUE(frame.platform.Logged("create out/"));
  EXPECT_TRUE(frame.platform.Logged("probe out/b.out"));
  // A directory that ends in a separator gets no second one.
  Frame slash;
  slash.platform.files = {{"a.in", "a"}};
  slash.platform.directories = {"out/"};
  EXPECT_EQ(slash.Run({"--output-dir=out/"}), 0);
  EXPECT_EQ(slash.platform.console, "Banner\r\nProcessing out/a.out\r\n");
}

// Two files that would write one output, or a file that would write over a file the run reads,
// end the run before any input is opened, with the first such pair of the run's order; the
// names compared as the system compares them.
TEST(Frame, OutputsThatTwoFilesShareOrThatTheRunReadsEndTheRunBeforeAnyInputIsOpened) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string_view> args;
    bool case_insensitive;
    std::string message;  // "" where the run writes
  } cases[] = {
      {"all outputs differ", {"a.in", "b.in", "d/a.in"}, {"*.in", "d/*.in"}, false, ""},
      {"one stem in one folder",
       {"x.in", "x.txt"},
       {"x.in", "x.txt"},
       false,
       "x.in and x.txt would both be written to x.out."},
      {"a name without a dot and one with",
       {"x", "x.in"},
       {"x.in", "x"},
       false,
       "x and x.in would both be written to x.out."},
      {"one name from two folders into one",
       {"a/x.in", "b/x.in"},
       {"-o", "o", "a/*", "b/*"},
       false,
       "a/x.in and b/x.in would both be written to o/x.out."},
      {"case apart by bytes", {"a/X.in", "b/x.in"}, {"-o", "o", "a/*", "b/*"}, false, ""},
      {"case folded",
       {"a/X.in", "b/x.in"},
       {"-o", "o", "a/*", "b/*"},
       true,
       "a/X.in and b/x.in would both be written to o/X.out."},
      {"the earliest pair of the run's order",
       {"a/p.in", "a/q.in", "b/q.in", "b/p.in"},
       {"-o", "o", "a/*", "b/*"},
       false,
       "a/p.in and b/p.in would both be written to o/p.out."},
      {"an input that is its own output",
       {"a.out"},
       {"*.out"},
       false,
       "a.out would be written over itself."},
      {"an output over another input",
       {"a.in", "a.out"},
       {"*"},
       false,
       "a.in would be written over a.out, which the run reads."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frame frame;
    for (const std::string& file : c.files)
      frame.platform.files.emplace(file, std::string(1, 'a'));
    frame.platform.directories = {"o/"};
    frame.platform.case_insensitive = c.case_insensitive;
    frame.Run(c.args);
    if (c.message.empty()) {
      EXPECT_EQ(frame.exit_code, 0) << frame.platform.console;
      continue;
    }
    EXPECT_EQ(frame.platform.console,
              "Banner\r\n" + Report(CheckSite::kOutputCollision, c.message));
    EXPECT_EQ(frame.exit_code, 1);
    EXPECT_FALSE(std::any_of(frame.platform.log.begin(), frame.platform.log.end(),
                             [](const std::string& call) { return call.rfind("open ", 0) == 0; }));
  }
}

TEST(Frame, OutputDirectoryThatIsNoDirectoryEndsTheRunBeforeTheSearch) {
  const struct {
    const char* directory;
    std::string message;
  } cases[] = {
      {"missing", "Output directory missing: File not found."},
      {"a.in", "Output directory a.in: Not a directory."},
  };
  for (const auto& c : cases) {
    Frame frame;
    frame.platform.files = {{"a.in", "a"}};
    EXPECT_EQ(frame.Run({"-o", c.directory}), 1) << c.directory;
    EXPECT_EQ(frame.platform.console,
              "Banner\r\n" + Report(CheckSite::kOutputDirectory, c.message));
    EXPECT_FALSE(frame.platform.Logged("list ")) << c.directory;
  }
  // An option without its directory is refused before the banner.
  Frame frame;
  EXPECT_EQ(frame.Run({"-o"}), 1);
  EXPECT_EQ(frame.platform.console.rfind("tool: option '-o' needs a directory\r\nUsage: tool", 0),
            0u);
}

TEST(Frame, OutputsOfOneNameInTheOutputDirectoryEndTheRunBeforeAnyFile) {
  for (const bool case_insensitive : {false, true}) {
    Frame frame;
    frame.platform.case_insensitive = case_insensitive;
    frame.platform.files = {{"a/X.in", "a"}, {"b/x.in", "b"}, {"b/y.in", "c"}};
    frame.platform.directories = {"out/"};
    const int code = frame.Run({"-o", "out", "a/*.in", "b/*.in"});
    if (!case_insensitive) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(frame.platform.files["out/X.out"], "b");
      EXPECT_EQ(frame.platform.files["out/x.out"], "c");
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(frame.platform.console,
              "Banner\r\n" + Report(CheckSite::kOutputCollision,
                                    "a/X.in and b/x.in would both be written to out/X.out."));
    EXPECT_FALSE(frame.platform.Logged("open a/X.in"));
  }
  // One file that several masks match, however they write its folder, makes one output.
  Frame repeats;
  repeats.platform.files = {{"a/X.in", "a"}};
  repeats.platform.directories = {"out/"};
  EXPECT_EQ(repeats.Run({"-o", "out", "a/*.in", "./a/*.IN", "a//x.in"}), 0);
  EXPECT_EQ(repeats.platform.console, "Banner\r\nProcessing out/X.out\r\n");
  // Beside their inputs the same names are no collision.
  Frame beside;
  beside.platform.case_insensitive = true;
  beside.platform.files = {{"a/X.in", "a"}, {"b/x.in", "b"}};
  EXPECT_EQ(beside.Run({"a/*.in", "b/*.in"}), 0);
}

const ToolSettings kListingTool = [] {
  ToolSettings settings = kTool;
  settings.takes_list = true;
  return settings;
}();

TEST(Frame, ListingCodesEveryFileInOrderAndWritesNothing) {
  Frame frame;
  frame.settings = &kListingTool;
  frame.platform.files = {{"b.in", "rr"}, {"a.in", "abc"}, {"sub/c.in", "r"}};
  EXPECT_EQ(frame.Run({"--list", "-o", "missing", "*.in", "sub/*.in"}), 0);
  EXPECT_EQ(frame.platform.console,
            "Banner\r\n" + ListingHeader() + "\r\n" + ListingLine(3, 3, true, "a.in") + "\r\n" +
                ListingLine(2, 2, false, "b.in") + "\r\n" + ListingLine(1, 1, false, "sub/c.in") +
                "\r\n" + ListingTotals(6, 6, 3, 2) + "\r\n");
  EXPECT_EQ(frame.coder.calls, 3);
  EXPECT_EQ(frame.coder.checks, 0);
  for (const std::string& entry : frame.platform.log) {
    for (const char* writing : {"examine", "probe", "create", "place", "replace"}) {
      EXPECT_NE(entry.rfind(writing, 0), 0u) << entry;
    }
  }
  EXPECT_EQ(frame.platform.files.size(), 3u);
}

TEST(Frame, ListingFailsAsARunDoes) {
  // A result that does not fit, and a listing line that standard output refuses.
  Frame overflow;
  overflow.settings = &kListingTool;
  overflow.platform.files = {{"a.in", "a"}, {"b.in", "b"}, {"c.in", "c"}};
  overflow.coder.overflow_on_call = 2;
  EXPECT_EQ(overflow.Run({"-l"}), 1);
  EXPECT_EQ(
      overflow.platform.console,
      "Banner\r\n" + ListingHeader() + "\r\n" + ListingLine(1, 1, true, "a.in") + "\r\n" +
          Report(CheckSite::kOutputTooLarge, "b.in codes to more than the 10 bytes that fit."));
  EXPECT_FALSE(overflow.platform.Logged("open c.in"));

  Frame refused;
  refused.settings = &kListingTool;
  refused.platform.files = {{"a.in", "a"}, {"b.in", "b"}};
  refused.platform.failures = {{Op::kWriteConsole, 3, EIO}};
  EXPECT_EQ(refused.Run({"-l"}), 1);
  EXPECT_EQ(ReportLine1(refused.platform.console),
            ReportLine1(Report(CheckSite::kProcessingLine, "")));
  EXPECT_FALSE(refused.platform.Logged("open b.in"));
}

// A file decoded for the ring alone (one before a named file of its folder) that cannot be read
// leaves a ring nobody can vouch for: it fails the first named file that reads the ring, with its
// own report, and no other; a run and a listing alike.
TEST(Frame, UnreadableFileBeforeANamedOneFailsOnlyAFileThatReadsTheRing) {
  ToolSettings unpacker = kListingTool;
  unpacker.carry = Carry::kResults;
  struct Case {
    std::vector<std::string_view> args;
    std::string lines;  // after the banner, when the run succeeds
  };
  const std::string refused = Report(CheckSite::kOpenInput, PosixErrorMessage(EACCES));
  for (const Case& c : {Case{{"b.in"}, "Processing b.out\r\n"}, Case{{"c.in"}, ""},
                        Case{{"-l", "b.in"},
                             ListingHeader() + "\r\n" + ListingLine(1, 1, true, "b.in") + "\r\n" +
                                 ListingTotals(1, 1, 1, 0) + "\r\n"},
                        Case{{"-l", "c.in"}, ""}}) {
    Frame frame;
    frame.settings = &unpacker;
    frame.platform.files = {{"a.in", "a"}, {"b.in", "b"}, {"c.in", "r"}};
    frame.platform.failures = {{Op::kOpenInput, 1, EACCES}};  // a.in, the first file of the folder
    const bool succeeds = !c.lines.empty();
    EXPECT_EQ(frame.Run(c.args), succeeds ? 0 : 1) << c.args.back();
    const std::string listing = c.args[0] == "-l" ? ListingHeader() + "\r\n" : "";
    EXPECT_EQ(frame.platform.console, "Banner\r\n" + (succeeds ? c.lines : listing + refused))
        << c.args.back();
    EXPECT_EQ(frame.platform.files.contains("c.out"), false);
  }
}

// --- Folders on the command line, and the console window -----------------------------------------

TEST(Frame, FolderArgumentIsTheDefaultMaskInItAndNotInItsSubfolders) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"d"}, {"d/"}, {"./d"}, {"d", "d/", "./d//"}}) {
    Frame frame;
    frame.platform.files = {
        {"d/b.in", "b"}, {"d/a.in", "a"}, {"d/n.txt", "n"}, {"d/e/c.in", "c"}, {"x.in", "x"}};
    EXPECT_EQ(frame.Run(args), 0) << args[0];
    const std::string dir(args[0].back() == '/' ? args[0] : std::string(args[0]) + "/");
    EXPECT_EQ(frame.platform.console,
              "Banner\r\nProcessing " + dir + "a.out\r\nProcessing " + dir + "b.out\r\n")
        << args[0];
    EXPECT_EQ(frame.platform.files.count("d/e/c.out"), 0u);
    EXPECT_EQ(frame.platform.files.count("x.out"), 0u);
  }
  // A name with wildcards never stands for a folder, and a missing one is a missing file.
  Frame wildcard;
  wildcard.platform.files = {{"d.in/a.in", "a"}};
  EXPECT_EQ(wildcard.Run({"d*"}), 0);
  EXPECT_EQ(wildcard.platform.console, "Banner\r\n");
  Frame missing;
  EXPECT_EQ(missing.Run({"nothing"}), 1);
  EXPECT_EQ(missing.platform.console,
            "Banner\r\n" + Report(CheckSite::kOpenInput, "File not found."));
}

const ToolSettings kWholeFolderTool{.name = "tool",
                                    .banner = "Banner",
                                    .default_mask = "*.in",
                                    .whole_folders = true,
                                    .output_extension = "out",
                                    .coder_verb = "codes",
                                    .input_capacity = 10,
                                    .output_capacity = 10};

TEST(Frame, ToolOfWholeFoldersTakesTheFolderOfEveryNamedFileOnce) {
  Frame frame;
  frame.settings = &kWholeFolderTool;
  frame.platform.files = {
      {"d/b.in", "b"}, {"d/a.in", "a"}, {"e/c.in", "c"}, {"f/g.in", "g"}, {"top.in", "t"}};
  // d through a file and a mask, e as a folder and through a file, the current folder through a
  // file; f is not named.
  EXPECT_EQ(frame.Run({"d/b.in", "e", "./d/*.in", "e/c.in", "top.in", "./d/A.IN"}), 0);
  EXPECT_EQ(frame.platform.console,
            "Banner\r\nProcessing d/a.out\r\nProcessing d/b.out\r\nProcessing e/c.out\r\n"
            "Processing top.out\r\n");
  EXPECT_EQ(frame.platform.errors,
            "tool packs whole folders: every *.in of d/\r\n"
            "tool packs whole folders: every *.in of the current folder\r\n");
  EXPECT_EQ(frame.platform.files.count("f/g.out"), 0u);

  // Without arguments: the current folder, and no line on standard error.
  Frame plain;
  plain.settings = &kWholeFolderTool;
  plain.platform.files = {{"a.in", "a"}, {"d/b.in", "b"}};
  plain.platform.directories = {"out/"};
  EXPECT_EQ(plain.Run({"-o", "out"}), 0);
  EXPECT_EQ(plain.platform.console, "Banner\r\nProcessing out/a.out\r\n");
  EXPECT_EQ(plain.platform.errors, "");
}

TEST(Frame, ToolOfWholeFoldersRefusesWhatItsFoldersWouldNotTakeBeforeAnyFile) {
  struct Case {
    std::vector<std::string_view> args;
    std::string line2;
    CheckSite site = CheckSite::kWholeFolders;
  };
  const std::vector<Case> cases = {
      {{"d/a.in", "d/n.txt"},
       "d/n.txt is not one of the *.in files of its folder: tool packs whole folders."},
      {{"d/.h.in"},
       "d/.h.in is not one of the *.in files of its folder: tool packs whole folders."},
      {{"d/*"}, "d/n.txt is not one of the *.in files of its folder: tool packs whole folders."},
      {{"d", "d/gone.in"}, "File not found."},
      // A folder that cannot be listed, after one that can.
      {{"d", "nodir/a.in"}, "File not found.", CheckSite::kListDirectory},
      // One output folder for two folders' runs, each from a zero ring.
      {{"-o", "out", "d/a.in", "e"},
       "d/ and e/ would both be packed into out/: tool -o takes one "
       "folder."},
      {{"-o", "out", "e", "a.in"},
       "e/ and the current folder would both be packed into out/: tool -o takes one folder."},
  };
  for (const Case& c : cases) {
    Frame frame;
    frame.settings = &kWholeFolderTool;
    frame.platform.files = {
        {"d/a.in", "a"}, {"d/n.txt", "n"}, {"d/.h.in", "h"}, {"e/c.in", "c"}, {"a.in", "a"}};
    frame.platform.directories = {"out/"};
    EXPECT_EQ(frame.Run(c.args), 1) << c.line2;
    EXPECT_EQ(frame.platform.console, "Banner\r\n" + Report(c.site, c.line2));
    EXPECT_FALSE(std::any_of(frame.platform.log.begin(), frame.platform.log.end(),
                             [](const std::string& call) { return call.rfind("open ", 0) == 0; }))
        << c.line2;
    EXPECT_EQ(frame.platform.errors, "");
  }
}

// The window stays open only where the console was made for the program alone: a double-click,
// a drop or "Send to" on Windows; never for a prompt, a script or redirected streams.
TEST(Frame, ConsoleWindowOfItsOwnWaitsForEnterAfterTheLastLine) {
  struct Case {
    const char* name;
    ConsoleStreams console;
    bool waits;
  };
  const Case cases[] = {
      {"a console of its own", {.input = true, .output = true, .processes = 1}, true},
      {"a console shared with a prompt", {.input = true, .output = true, .processes = 2}, false},
      {"input redirected", {.input = false, .output = true, .processes = 1}, false},
      {"output redirected", {.input = true, .output = false, .processes = 1}, false},
      {"a system that does not say", {.input = true, .output = true, .processes = 0}, false},
  };
  const std::string wait_line = "Press Enter to close this window.\r\n";
  for (const Case& c : cases) {
    // A run that succeeds, one that fails, and help: the exit code is the same either way.
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{}, {"missing.in"}, {"--help"}}) {
      Frame frame;
      frame.platform.console_streams = c.console;
      frame.platform.files = {{"a.in", "a"}};
      const int expected = args.size() == 1 && args[0] == "missing.in" ? 1 : 0;
      EXPECT_EQ(frame.Run(args), expected) << c.name;
      const std::string& console = frame.platform.console;
      const bool ends_with_line =
          console.size() > wait_line.size() &&
          console.compare(console.size() - wait_line.size(), wait_line.size(), wait_line) == 0;
      EXPECT_EQ(ends_with_line, c.waits) << c.name;
      // Once, and nowhere else.
      EXPECT_EQ(console.find("Press Enter") != console.rfind("Press Enter"), false) << c.name;
      EXPECT_EQ(frame.platform.Logged("wait for enter"), c.waits) << c.name;
      // The wait comes after the last line has been written out.
      if (c.waits) {
        EXPECT_EQ(frame.platform.log.back(), "wait for enter") << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace mes
