// The platform layer on POSIX systems.
//
// File search: the mask's last component is matched (ASCII case-insensitively) against the
// entries of the directory its other components name; directories, anything that is not a
// regular file and hidden files (names that begin with ".") are skipped, symbolic links to
// regular files count as files. A mask without wildcards names one entry, whatever it is.
//
// Inputs are opened read-only and without blocking; their type and length come from the open
// descriptor. Outputs are written to a temporary file in the output's directory: unnamed
// (O_TMPFILE) where the file system and /proc allow it, a hidden named file elsewhere. After a
// successful write an unnamed output that is new is linked straight to its name through
// /proc/self/fd (the name never holds a partial file: the link fails if anything has taken the
// name since); every other output gets a hidden name and is put over the output name by rename
// after its close, keeping the permission bits of the file it replaces. A signal handler removes
// a named temporary file when SIGINT, SIGTERM or SIGHUP ends the process; SIGPIPE and SIGXFSZ are
// ignored so that a closed pipe and a file-size limit fail the write instead of ending the
// process.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/console_buffer.h"
#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/platform.h"

namespace mes {
namespace {

// The one named temporary file that exists at a time, for the signal handler: the name is
// stored while the handled signals are blocked, so the handler sees either no name or a whole
// one, and the file gets it in the same blocked stretch. It is forgotten only once the file no
// longer has it (renamed or removed), so that a signal in between removes nothing that exists.
// Long enough for every path the system accepts, plus the temporary suffix.
constexpr size_t kTempNameCapacity = 4096 + 64;
char g_temp_name[kTempNameCapacity];
volatile sig_atomic_t g_temp_named = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The program's own thread, which installed the handler. Only it names, renames and removes the
// temporary file, blocking the cleanup signals while it does; the packers' helper threads do not
// block them, so a signal that reaches one of those is passed on to the program's thread, which
// takes it once the name is settled.
pthread_t g_program_thread;

extern "C" void RemoveTemporaryAndReraise(int signal_number) {
  if (!pthread_equal(pthread_self(), g_program_thread)) {
    pthread_kill(g_program_thread, signal_number);
    return;
  }
  if (g_temp_named != 0) ::unlink(g_temp_name);
  // The default action again, and at once (SA_NODEFER: the signal is not blocked in here).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
}

// Blocks the cleanup signals for its lifetime.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kCleanupSignals)
      sigaddset(&set, signal_number);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~CleanupSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

void InstallSignalHandling() {
  // A closed pipe on standard output is a failed console line, and a write past a file-size
  // limit a failed write (EFBIG), not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  g_program_thread = pthread_self();
  for (const int signal_number : kCleanupSignals) {
    struct sigaction old_action {};
    if (::sigaction(signal_number, nullptr, &old_action) != 0) continue;
    // A signal that the caller chose to ignore (nohup) stays ignored.
    if (old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndReraise;
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanupSignals)
      sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_NODEFER;
    ::sigaction(signal_number, &action, nullptr);
  }
}

int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kShortWrite;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path through which an unnamed file's descriptor can be given a name (linkat).
void DescriptorPath(int fd, char (&path)[64]) {
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

// Whether the unnamed file of `fd` can be given a name later: /proc must show the descriptor.
bool CanNameLater(int fd) {
  char path[64];
  DescriptorPath(fd, path);
  char target[16];
  return ::readlink(path, target, sizeof target) > 0;
}

int WriteStandardOutput(const uint8_t* data, size_t size) {
  return WriteAll(STDOUT_FILENO, data, size);
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    umask_ = ::umask(0);
    ::umask(umask_);
    // Lines go out in blocks only to a file or a device that is no terminal (/dev/null): a
    // terminal, pipe or socket shows each line as soon as it is complete, to whoever reads it.
    struct stat st {};
    console_.KeepLines(
        ::fstat(STDOUT_FILENO, &st) == 0 &&
        (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(STDOUT_FILENO) == 0)));
  }

  ~PosixPlatform() override { AbortOutput(); }

  std::string ErrorMessage(int error) const override { return PosixErrorMessage(error); }

  uint32_t ProcessorCount() const override {
#if defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
      return static_cast<uint32_t>(CPU_COUNT(&set));
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
  }

  int WriteConsole(std::string_view bytes) override {
    return console_.Put(bytes, WriteStandardOutput);
  }

  int FlushConsole() override {
    return console_.Flush(WriteStandardOutput);
  }

  void FindFiles(std::string_view mask, FileList& matches) override {
    const size_t slash = mask.rfind('/');
    const std::string directory(slash == std::string_view::npos ? "" : mask.substr(0, slash + 1));
    const std::string_view pattern =
        slash == std::string_view::npos ? mask : mask.substr(slash + 1);
    const bool named = !HasWildcards(pattern);
    // Whatever happens below, a mask that names one file yields one entry for it.
    bool begun = false;
    const auto append_missing = [&] {
      if (!named) return;
      // No directory to tell apart: the directory part as written stands for it.
      if (!begun) matches.BeginDirectory(directory, nullptr);
      matches.Add(pattern, 0);
    };
    if (pattern.empty()) return append_missing();
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return append_missing();
    struct stat dir_stat {};
    if (::fstat(::dirfd(dir), &dir_stat) != 0) {
      ::closedir(dir);
      return append_missing();
    }
    const DirectoryIdentity identity{.device = static_cast<uint64_t>(dir_stat.st_dev),
                                     .inode = static_cast<uint64_t>(dir_stat.st_ino)};
    matches.BeginDirectory(directory, &identity);
    begun = true;
    const auto append = [&](std::string_view name, const struct stat& st) {
      matches.Add(name, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
    };
    struct stat st {};
    if (named) {
      const std::string name(pattern);
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode) && ::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0) st = {};
        append(name, st);
        ::closedir(dir);
        return;
      }
    }
    const size_t before = matches.size();
    // Every name of the directory is kept (as a hash) for CreateOutput.
    std::vector<uint32_t> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name.empty() || name == "." || name == "..") continue;
      names.push_back(NameHash(name));
      if (!named && name[0] == '.') continue;
      if (!WildcardMatch(pattern, name)) continue;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
        if (named) append(name, st = {});
        continue;
      }
      if (!named && !S_ISREG(st.st_mode)) continue;
      append(name, st);
    }
    // Only a listing read to its end tells which names were not there.
    if (errno == 0) RememberListing(directory, std::move(names));
    ::closedir(dir);
    if (matches.size() == before) append_missing();
  }

  int OpenInput(const std::string& path, uint64_t& size) override {
    CloseInputQuietly();
    size = 0;
    // O_NONBLOCK: opening a FIFO that nobody writes must not wait for a writer. It stays set: it
    // changes nothing for the reads of a regular file.
    input_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (input_fd_ < 0) return errno;
    struct stat st {};
    if (::fstat(input_fd_, &st) != 0) {
      const int error = errno;
      CloseInputQuietly();
      return error;
    }
    if (!S_ISREG(st.st_mode)) {
      CloseInputQuietly();
      return kNotRegularFile;
    }
    size = static_cast<uint64_t>(st.st_size);
    input_size_ = size;
    return 0;
  }

  int ReadInput(std::span<uint8_t> into) override {
    uint8_t* data = into.data();
    size_t left = into.size();
    while (left > 0) {
      const ssize_t n = ::read(input_fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return kShortRead;
      data += n;
      left -= static_cast<size_t>(n);
    }
    // The end of the file must follow: then its length is exactly what was read.
    uint8_t probe = 0;
    ssize_t n = 0;
    do {
      n = ::read(input_fd_, &probe, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n > 0) return kInputChanged;
    input_size_ = into.size();
    return 0;
  }

  int CloseInput() override {
    const int fd = input_fd_;
    input_fd_ = -1;
    return ::close(fd) != 0 ? errno : 0;
  }

  int CreateOutput(const std::string& path) override {
    AbortOutput();
    // An existing output that we may not write is refused and left alone; opening it for writing
    // without truncation changes nothing. A symbolic link is not followed (ELOOP): the link
    // itself is replaced, so only its directory must be writable.
    // A name that the listing of its directory did not hold needs no look: if anything has taken
    // it since, CommitOutput finds it and replaces it.
    mode_t mode = 0666 & ~umask_;
    output_exists_ = !WasNotListed(path);
    if (output_exists_) {
      const int probe =
          ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
      if (probe >= 0) {
        struct stat st {};
        const int stat_error = ::fstat(probe, &st) != 0 ? errno : 0;
        ::close(probe);
        if (stat_error != 0) return stat_error;
        if (!S_ISREG(st.st_mode)) return EISDIR;
        mode = st.st_mode & 07777;
      } else if (errno == ELOOP) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode)) return ELOOP;
      } else if (errno == ENOENT) {
        output_exists_ = false;
      } else {
        return errno;
      }
    }

    const std::string directory = DirectoryOf(path);
    if (directory.size() + 64 > kTempNameCapacity) return ENAMETOOLONG;
    // A new output is made as any new file is (the umask applies); a replaced one gets the
    // permission bits of the file it replaces.
    bool mode_set = !output_exists_;
    if (unnamed_outputs_ != kUnnamedRefused) {
      output_fd_ = ::open(directory.empty() ? "." : directory.c_str(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC, output_exists_ ? 0600 : 0666);
      if (output_fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return errno;
      }
      // Whether /proc names the descriptor is asked once per process.
      if (output_fd_ >= 0 && unnamed_outputs_ == kUnnamedUnknown) {
        unnamed_outputs_ = CanNameLater(output_fd_) ? kUnnamedNamed : kUnnamedRefused;
      }
      if (output_fd_ >= 0 && unnamed_outputs_ == kUnnamedRefused) {
        ::close(output_fd_);
        output_fd_ = -1;
      }
    }
    if (output_fd_ < 0) {
      CleanupSignalsBlocked blocked;
      std::snprintf(g_temp_name, sizeof g_temp_name, "%s.mes-output-XXXXXX", directory.c_str());
      output_fd_ = ::mkostemp(g_temp_name, O_CLOEXEC);
      if (output_fd_ < 0) return errno;
      g_temp_named = 1;
      mode_set = false;
    }
    if (!mode_set && ::fchmod(output_fd_, mode) != 0) {
      const int error = errno;
      AbortOutput();
      return error;
    }
    output_path_ = path;
    return 0;
  }

  int WriteOutput(std::span<const uint8_t> bytes) override {
    return WriteAll(output_fd_, bytes.data(), bytes.size());
  }

  int CommitOutput() override {
    if (const int error = InputUnchanged(); error != 0) return error;
    if (g_temp_named == 0) {
      // A new output is linked straight to its name, which then holds the whole file; a name
      // that has appeared since the check is replaced like an existing output.
      if (!output_exists_) {
        if (const int error = LinkUnnamedOutput(output_path_.c_str()); error != EEXIST) {
          const int fd = output_fd_;
          output_fd_ = -1;
          if (error != 0) {
            ::close(fd);
            return error;
          }
          if (::close(fd) != 0) {
            const int close_error = errno;
            ::unlink(output_path_.c_str());
            return close_error;
          }
          return 0;
        }
      }
      if (const int error = NameUnnamedOutput(); error != 0) return error;
    }
    const int fd = output_fd_;
    output_fd_ = -1;
    int error = ::close(fd) != 0 ? errno : 0;
    // The signal handler may remove the name until it is cleared: after the rename nothing has
    // that name any more.
    if (error == 0 && ::rename(g_temp_name, output_path_.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(g_temp_name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_temp_named = 0;
    return error;
  }

  void AbortOutput() override {
    if (output_fd_ >= 0) ::close(output_fd_);
    output_fd_ = -1;
    // Removed before the handler forgets it: a signal in between removes nothing more.
    if (g_temp_named != 0) {
      ::unlink(g_temp_name);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      g_temp_named = 0;
    }
  }

 private:
  void CloseInputQuietly() {
    if (input_fd_ >= 0) ::close(input_fd_);
    input_fd_ = -1;
  }

  // kInputChanged when the open input's length is no longer the one it was read at.
  int InputUnchanged() const {
    if (input_fd_ < 0) return 0;
    struct stat st {};
    if (::fstat(input_fd_, &st) != 0) return errno;
    return static_cast<uint64_t>(st.st_size) == input_size_ ? 0 : kInputChanged;
  }

  int LinkUnnamedOutput(const char* name) const {
    char fd_path[64];
    DescriptorPath(output_fd_, fd_path);
    return ::linkat(AT_FDCWD, fd_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }

  // Gives the unnamed temporary output a hidden name beside the output; rename cannot take a
  // descriptor, and a link cannot replace an existing name.
  int NameUnnamedOutput() {
    const std::string directory = DirectoryOf(output_path_);
    for (unsigned attempt = 0;; ++attempt) {
      CleanupSignalsBlocked blocked;
      std::snprintf(g_temp_name, sizeof g_temp_name, "%s.mes-output-%ld-%u", directory.c_str(),
                    static_cast<long>(pid_), ++temp_counter_);
      const int error = LinkUnnamedOutput(g_temp_name);
      if (error == 0) {
        g_temp_named = 1;
        return 0;
      }
      if (error != EEXIST || attempt >= 100) return error;
    }
  }

  static uint32_t NameHash(std::string_view name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name)
      hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash;
  }

  void RememberListing(const std::string& directory, std::vector<uint32_t> names) {
    std::sort(names.begin(), names.end());
    for (Listing& listing : listings_) {
      if (listing.directory == directory) {
        listing.names = std::move(names);
        return;
      }
    }
    listings_.push_back(Listing{directory, std::move(names)});
  }

  // True when the directory of `path`, as written, was listed and held no entry of its name.
  bool WasNotListed(const std::string& path) const {
    const size_t slash = path.rfind('/');
    const std::string_view directory(path.data(), slash == std::string::npos ? 0 : slash + 1);
    const std::string_view name = std::string_view(path).substr(directory.size());
    for (const Listing& listing : listings_) {
      if (listing.directory == directory) {
        return !std::binary_search(listing.names.begin(), listing.names.end(), NameHash(name));
      }
    }
    return false;
  }

  // Whether outputs are made unnamed (O_TMPFILE), once the first one has shown it.
  enum UnnamedOutputs { kUnnamedUnknown, kUnnamedNamed, kUnnamedRefused };

  mode_t umask_ = 022;
  pid_t pid_ = ::getpid();
  UnnamedOutputs unnamed_outputs_ = kUnnamedUnknown;
  bool output_exists_ = false;  // the output name held a file when the output was created
  // The names that each listed directory held (32-bit hashes, sorted, 4 bytes a name): a name
  // whose hash is there counts as there, which costs only the look.
  struct Listing {
    std::string directory;  // as the mask wrote it, "" or ending in "/"
    std::vector<uint32_t> names;
  };
  std::vector<Listing> listings_;
  ConsoleBuffer console_;
  int input_fd_ = -1;
  uint64_t input_size_ = 0;
  int output_fd_ = -1;
  uint32_t temp_counter_ = 0;
  std::string output_path_;
};

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, std::string_view fallback) {
  CommandLine command_line;
  std::string_view module = fallback;
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    module = argv[0];
    if (const size_t slash = module.rfind('/'); slash != std::string_view::npos) {
      module.remove_prefix(slash + 1);
    }
    if (module.empty()) module = fallback;
  }
  command_line.module = module;
  for (int i = 1; i < argc; ++i)
    command_line.args.emplace_back(argv[i]);
  return command_line;
}

Platform& SystemPlatform() {
  static const bool signals_installed = [] {
    InstallSignalHandling();
    return true;
  }();
  (void)signals_installed;
  static PosixPlatform platform;
  return platform;
}

}  // namespace mes
