// Helpers for the command-line tests: a scratch directory per test, a runner that starts a
// built program in it with fork and exec (no shell), standard input from /dev/null, and standard
// output and standard error captured separately, and a run that stalls on its first
// "Processing " line so that a test can change files, or send signals, at that point.
//
// Also the console bytes that the cases expect: banners, "Processing " lines, failure reports.
//
// The programs under test are those of this build, or, when the environment variable
// MES_CLI_WINDOWS_BIN names a directory, the Windows programs there (mescomp2.exe, ...), started
// through Wine in the Wine prefix of the environment (tests/wine-check.sh sets all of this up).
// The same cases run against both; where the platforms differ, a case says so.
//
// Permission cases only mean something when the program runs without the power to override file
// modes. When the tests run as root, such runs go through setpriv as user and group 65534 with no
// supplementary groups, and the scratch directory is handed to that user first; when they run as
// an ordinary user, the program simply runs as that user. Under Wine that user needs a Wine prefix
// of its own: MES_CLI_WINEPREFIX_UNPRIVILEGED.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frame/failure_report.h"

namespace mes::cli {

inline constexpr uid_t kNobodyId = 65534;

inline std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// True when the programs under test are the Windows ones, run through Wine.
inline bool OnWindows() {
  static const bool windows = [] {
    if (Environment("MES_CLI_WINDOWS_BIN").empty()) return false;
    // Wine as a quiet console host: no debug or setup messages on standard error (the cases
    // check that it stays empty), no display, no installers for components the programs never
    // load.
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
  }();
  return windows;
}

// The programs under test; MES_TOOL_DIR in the environment points the tests at other builds of
// them (to see a test fail on a build without its fix, say).
inline std::string ToolPath(std::string_view tool) {
  if (OnWindows()) return Environment("MES_CLI_WINDOWS_BIN") + "/" + std::string(tool) + ".exe";
  const std::string dir = Environment("MES_TOOL_DIR");
  return (dir.empty() ? std::string(MES_BIN_DIR) : dir) + "/" + std::string(tool);
}

// The program of this build, whatever is under test.
inline std::string NativeToolPath(std::string_view tool) {
  return std::string(MES_BIN_DIR) + "/" + std::string(tool);
}

// The program's file name as its failure report gives it.
inline std::string ModuleName(std::string_view tool) {
  return std::string(tool) + (OnWindows() ? ".exe" : "");
}

inline const std::string kPackerBanner = "MES crypt packer for Quilmora      KEB\r\n";
inline const std::string kUnpackerBanner = "MES crypt unpacker for Quilmora      KEB\r\n";

inline std::string Banner(const std::string& tool) {
  return tool == "mesexpand" ? kUnpackerBanner : kPackerBanner;
}

inline std::string Processing(const std::string& output) {
  return "Processing " + output + "\r\n";
}

// The failure report as the user sees it; `line2` carries its closing ".".
inline std::string Report(const std::string& tool, CheckSite site, const std::string& line2) {
  char location[16];
  std::snprintf(location, sizeof location, "%08X", static_cast<unsigned>(site));
  return "Exception EInOutError in module " + ModuleName(tool) + " at " + location + ".\n" + line2 +
         "\r\n";
}

inline bool IsWindowsProgram(const std::string& program) {
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// Where a program lives on the search path, or "".
inline std::string FindOnPath(std::string_view name) {
  std::string path = Environment("PATH");
  size_t at = 0;
  while (at <= path.size()) {
    const size_t colon = std::min(path.find(':', at), path.size());
    const std::string candidate = path.substr(at, colon - at) + "/" + std::string(name);
    if (colon > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

// In a child process: from now on it may run on the first processor that it may run on now.
// MES_CLI_ONE_PROCESSOR=1 confines every program that the cases start so (the CLI cases once
// more, with every file after the other on the program's thread).
inline bool OnOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

inline bool EveryProgramOnOneProcessor() {
  return Environment("MES_CLI_ONE_PROCESSOR") == "1";
}

struct RunOptions {
  bool unprivileged = false;                // run without the power to override file modes
  std::optional<uint64_t> file_size_limit;  // RLIMIT_FSIZE for the program, in bytes
  std::optional<uint64_t> memory_limit;     // RLIMIT_AS, in bytes
  std::optional<uint64_t> stack_size;       // RLIMIT_STACK: also each new thread's stack
  bool one_processor = false;               // run on one processor: one file after another
};

inline RunOptions OneProcessor(bool one_processor = true) {
  RunOptions options;
  options.one_processor = one_processor;
  return options;
}

inline RunOptions Unprivileged(bool unprivileged = true) {
  RunOptions options;
  options.unprivileged = unprivileged;
  return options;
}

inline RunOptions FileSizeLimit(uint64_t bytes) {
  RunOptions options;
  options.file_size_limit = bytes;
  return options;
}

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Where setpriv lives, or "" when it is missing.
inline std::string SetprivPath() {
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv", "/usr/sbin/setpriv"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

inline bool RunningAsRoot() {
  return ::geteuid() == 0;
}

// In a forked child: the default action for the signals whose handling the programs own.
inline void ResetSignals() {
  for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
    ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a forked child before it runs the program (async-signal-safe calls only): standard input
// from /dev/null, standard output and error to the given descriptors, `cwd` as the working
// directory, umask 022 and the default action of every signal that the program must take care of
// itself. Exit code 126 when any of it fails.
inline void SetUpChild(int out_fd, int err_fd, const std::string& cwd) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(err_fd, STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  ::umask(022);
  ResetSignals();
}

// After poll: appends what each ready pipe holds to its sink, and closes a pipe at its end.
inline void ReadWhatIsReady(pollfd (&fds)[2], std::string* const (&sinks)[2], int& open_fds) {
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open_fds;
    }
  }
}

inline std::vector<char*> ArgvOf(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// What to exec for `program` with `args`, and its argv: through setpriv when `unprivileged` (and
// the tests run as root), through Wine for a Windows program.
inline std::vector<std::string> CommandFor(const std::string& program,
                                           const std::vector<std::string>& args, bool unprivileged,
                                           std::string& exec_path) {
  std::vector<std::string> argv_strings;
  exec_path = program;
  unprivileged = unprivileged && RunningAsRoot();
  if (unprivileged) {
    exec_path = SetprivPath();
    if (exec_path.empty()) throw std::runtime_error("setpriv is missing");
    argv_strings = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  if (IsWindowsProgram(program)) {
    const std::string wine = FindOnPath("wine");
    if (wine.empty()) throw std::runtime_error("wine is missing");
    if (unprivileged) {
      const std::string prefix = Environment("MES_CLI_WINEPREFIX_UNPRIVILEGED");
      if (prefix.empty()) throw std::runtime_error("MES_CLI_WINEPREFIX_UNPRIVILEGED is not set");
      argv_strings.insert(argv_strings.end(),
                          {"/usr/bin/env", "WINEPREFIX=" + prefix, "HOME=" + prefix, wine});
    } else {
      exec_path = wine;
      argv_strings.push_back(wine);
    }
  }
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  return argv_strings;
}

// Starts `program` with `args` in `cwd` and waits for it, once.
inline RunResult RunProgramOnce(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, const RunOptions& options) {
  std::string exec_path;
  std::vector<std::string> argv_strings =
      CommandFor(program, args, options.unprivileged, exec_path);
  std::vector<char*> argv = ArgvOf(argv_strings);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    SetUpChild(out_pipe[1], err_pipe[1], cwd);
    // A program that waits for ever (say, on a FIFO it should have skipped) fails its test
    // instead of holding up the suite.
    ::alarm(300);
    for (const auto& [resource, value] : {std::pair{RLIMIT_FSIZE, options.file_size_limit},
                                          std::pair{RLIMIT_AS, options.memory_limit},
                                          std::pair{RLIMIT_STACK, options.stack_size}}) {
      if (!value) continue;
      const rlimit limit{*value, *value};
      if (::setrlimit(resource, &limit) != 0) ::_exit(126);
    }
    if ((options.one_processor || EveryProgramOnOneProcessor()) && !OnOneProcessor()) ::_exit(126);
    ::execv(exec_path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    ReadWhatIsReady(fds, sinks, open_fds);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Starts `program` with `args` in `cwd` and waits for it. Wine now and then ends at once with
// exit code 1 and prints nothing (about one start in a thousand, a trivial program alike), while
// the programs always print at least their banner to this pipe before they touch any file: a
// Windows program that printed nothing is started again, twice at the most.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const RunOptions& options = {}) {
  RunResult result = RunProgramOnce(program, args, cwd, options);
  for (int again = 0; again < 2 && IsWindowsProgram(program) && result.out.empty(); ++again) {
    std::cerr << "Wine ended " << program << " with exit code " << result.exit_code
              << " before it printed anything; starting it again\n";
    result = RunProgramOnce(program, args, cwd, options);
  }
  return result;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mes-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    // Directories that a test made read-only must be opened up before they can be emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::none, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        ::chmod(it->path().c_str(), 0700);
      }
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string At(std::string_view name) const { return path_ + "/" + std::string(name); }

  void Write(std::string_view name, std::string_view bytes, mode_t mode = 0644) const {
    const std::string file = At(name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot write " + file);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(file.c_str(), mode);
  }
  void Write(std::string_view name, const std::vector<uint8_t>& bytes, mode_t mode = 0644) const {
    Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
  }

  // The bytes of a file; nullopt when it does not exist or cannot be read.
  std::optional<std::string> Read(std::string_view name) const {
    std::ifstream in(At(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void MakeDir(std::string_view name) const { std::filesystem::create_directory(At(name)); }

  // Windows only: sets a file attribute ("+h" hidden, "+s" system, "+r" read-only) as the
  // Windows programs see it, with Wine's own attrib command. One attribute per call: Wine drops
  // the hidden one when both come in one call.
  void SetAttribute(std::string_view name, std::string_view attribute) const {
    const std::string wine = FindOnPath("wine");
    if (wine.empty()) throw std::runtime_error("wine is missing");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
          ::chdir(path_.c_str()) != 0) {
        ::_exit(126);
      }
      const std::string attribute_arg(attribute);
      const std::string name_arg(name);
      ::execl(wine.c_str(), "wine", "attrib", attribute_arg.c_str(), name_arg.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("attrib " + std::string(attribute) + " " + std::string(name));
    }
  }

  // The permission bits of a file (not following a symbolic link), or -1.
  int Mode(std::string_view name) const {
    struct stat st {};
    if (::lstat(At(name).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  // Every entry of the directory (or of a subdirectory), hidden ones included, sorted by bytes.
  std::vector<std::string> Names(std::string_view subdir = "") const {
    std::vector<std::string> names;
    const std::string dir = subdir.empty() ? path_ : At(subdir);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Gives the directory and everything in it to the unprivileged user, when the tests are root.
  void HandOver() const {
    if (!RunningAsRoot()) return;
    ::chown(path_.c_str(), kNobodyId, kNobodyId);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      ::lchown(entry.path().c_str(), kNobodyId, kNobodyId);
    }
  }

 private:
  std::string path_;
};

// Whether permission cases can really fail here: as root through setpriv, or as any other user.
// A probe run of the program makes sure that the unprivileged user may start it at all.
inline bool CanRunUnprivileged() {
  static const bool available = [] {
    if (!RunningAsRoot()) return true;
    if (SetprivPath().empty()) return false;
    if (OnWindows() && Environment("MES_CLI_WINEPREFIX_UNPRIVILEGED").empty()) return false;
    ScratchDir dir;
    dir.HandOver();
    const RunResult probe =
        RunProgram(ToolPath("mesexpand"), {"--version"}, dir.path(), Unprivileged(true));
    return probe.exit_code == 0;
  }();
  return available;
}

// In a child process: a mount namespace of its own in which /proc shows none of the process's
// descriptors (an empty file system over /proc/PID/fd), as on a system whose /proc cannot name
// them.
inline bool HideProc() {
  char fd_dir[64];
  std::snprintf(fd_dir, sizeof fd_dir, "/proc/%ld/fd", static_cast<long>(::getpid()));
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", fd_dir, "tmpfs", 0, "size=4k") == 0;
}

// Whether HideProc works here (it needs root, or a user namespace).
inline bool CanHideProc() {
  static const bool available = [] {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) ::_exit(HideProc() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return available;
}

// Starts `program` with `args` in `cwd`, standard output to `out_fd` and standard error to
// /dev/null, and returns at once with its process number. `hide_proc`: see HideProc.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, int out_fd, bool hide_proc = false) {
  std::string exec_path;
  std::vector<std::string> argv_strings = CommandFor(program, args, false, exec_path);
  std::vector<char*> argv = ArgvOf(argv_strings);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    SetUpChild(out_fd, null_fd, cwd);
    if (hide_proc && !HideProc()) ::_exit(125);
    ::alarm(300);
    ::execv(exec_path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(null_fd);
  return pid;
}

// Waits for a started program: its exit status, or 128 + the signal that ended it.
inline int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A run that stops where the test wants to change the world under it: standard output is a
// one-page pipe that the test has filled up to the room of the banner. The program writes its
// banner, takes its whole list of files, reads the first file, creates its temporary output and
// then sleeps in the write of its first "Processing " line until the test drains the pipe. No
// hook in the programs is needed.
class StalledRun {
 public:
  // `hide_proc`: /proc shows none of the program's descriptors (see HideProc).
  // `unprivileged`: as in RunOptions. `one_processor`: the program may run on one processor only,
  // so that it takes one file after another (no file is read ahead of its turn).
  StalledRun(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, size_t banner_size, bool hide_proc = false,
             bool unprivileged = false, bool one_processor = false)
      : program_(program),
        args_(args),
        cwd_(cwd),
        banner_size_(banner_size),
        hide_proc_(hide_proc),
        unprivileged_(unprivileged),
        one_processor_(one_processor),
        through_wine_(IsWindowsProgram(program)) {
    Start();
  }
  StalledRun(const StalledRun&) = delete;
  StalledRun& operator=(const StalledRun&) = delete;
  ~StalledRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  // False when the pipe cannot be made one page small here.
  bool usable() const { return pid_ > 0; }

  // True once the program sleeps on the full pipe, its banner in it; false after 10 seconds.
  // Wine now and then ends at once with exit code 1, before the program has written anything
  // (about one start in a thousand, a trivial program alike): such a start is made again.
  bool WaitUntilStalled() {
    int restarts = 0;
    for (int i = 0; i < 10000; ++i) {
      int queued = 0;
      const bool read = ::ioctl(out_fd_, FIONREAD, &queued) == 0;
      if (read && static_cast<size_t>(queued) == capacity_ && State() == 'S' &&
          (!through_wine_ || InPipeWrite())) {
        return true;
      }
      int status = 0;
      if (through_wine_ && read && static_cast<size_t>(queued) == filler_ && restarts < 2 &&
          ::waitpid(pid_, &status, WNOHANG) == pid_) {
        std::cerr << "Wine ended " << program_ << " before it started; starting it again\n";
        ::close(out_fd_);
        ::close(err_fd_);
        out_fd_ = err_fd_ = -1;
        ++restarts;
        Start();
      }
      ::usleep(1000);
    }
    return false;
  }

  // Closes the reading end: the program's write fails with a closed pipe.
  void CloseReader() {
    ::close(out_fd_);
    out_fd_ = -1;
  }

  // Sends a signal to the stalled program and waits until it has ended (killed after 10
  // seconds), before the pipe is drained: a drained pipe would let its write go on first.
  RunResult EndBy(int signal_number) {
    ::kill(pid_, signal_number);
    int status = 0;
    for (int i = 0; i < 10000; ++i) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
      if (i == 9999) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      ::usleep(1000);
    }
    reaped_ = true;
    RunResult result = Finish();
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  // Drains the pipe and waits for the program, which is killed when it has not ended within 10
  // seconds (it hangs: exit code 128 + SIGKILL). `out` leaves out the filler.
  RunResult Finish() {
    RunResult result;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = (out_fd_ >= 0) + (err_fd_ >= 0);
    bool killed = false;
    for (int waited_ms = 0; open_fds > 0;) {
      const int ready = ::poll(fds, 2, 100);
      if (ready < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (ready <= 0) {
        waited_ms += 100;
        if (waited_ms >= 10000 && !killed && !reaped_) {
          ::kill(pid_, SIGKILL);
          killed = true;
        }
        continue;
      }
      ReadWhatIsReady(fds, sinks, open_fds);
    }
    out_fd_ = err_fd_ = -1;
    if (result.out.size() >= filler_) result.out.erase(0, filler_);
    if (!reaped_) result.exit_code = Wait();
    return result;
  }

 private:
  // Makes the pipes, fills standard output's up to the room of the banner and starts the program.
  void Start() {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    const long page = ::sysconf(_SC_PAGESIZE);
    if (::fcntl(out_pipe[1], F_SETPIPE_SZ, static_cast<int>(page)) != page ||
        banner_size_ >= static_cast<size_t>(page)) {
      ::close(out_pipe[1]);
      ::close(err_pipe[1]);
      return;  // usable() is false
    }
    capacity_ = static_cast<size_t>(page);
    filler_ = capacity_ - banner_size_;
    const std::string filler(filler_, '#');
    if (::write(out_pipe[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler_)) {
      throw std::system_error(errno, std::generic_category(), "write");
    }
    // A Windows program runs in the Wine process itself, which then sleeps in the same write;
    // setpriv and env run the program in their own process too.
    std::string exec_path;
    std::vector<std::string> argv_strings = CommandFor(program_, args_, unprivileged_, exec_path);
    std::vector<char*> argv = ArgvOf(argv_strings);
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
      SetUpChild(out_pipe[1], err_pipe[1], cwd_);
      if (hide_proc_ && !HideProc()) ::_exit(125);
      if ((one_processor_ || EveryProgramOnOneProcessor()) && !OnOneProcessor()) ::_exit(125);
      ::execv(exec_path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }

  // Whether the program sleeps in a pipe write (/proc/PID/wchan). Wine's process also sleeps in
  // its calls to the Wine server, so for it the state letter alone says nothing.
  bool InPipeWrite() const {
    std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("pipe_write") != std::string::npos;
  }

  // The state letter of /proc/PID/stat: 'S' for a program asleep in a system call.
  char State() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
  }

  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  size_t capacity_ = 0;
  size_t filler_ = 0;
  std::string program_;
  std::vector<std::string> args_;
  std::string cwd_;
  size_t banner_size_;
  bool hide_proc_;
  bool unprivileged_;
  bool one_processor_;
  bool through_wine_;
};

}  // namespace mes::cli
