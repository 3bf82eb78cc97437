// The platform layer on POSIX systems: its primitives over the system calls.
//
// Listings come from readdir, with hidden meaning a name that begins with "."; an entry's kind is
// told by the listing only where it cannot be a symbolic link to a regular file, and LookUp
// follows links. Inputs are opened read-only and without blocking; their type and length come
// from the open descriptor. Temporary outputs are unnamed (O_TMPFILE) where the file system and
// /proc allow it, else hidden named files beside their outputs. A new unnamed output is linked
// straight to its name through /proc/self/fd (the link fails if anything has taken the name);
// every other output gets a hidden name and is put over the output name by rename after its
// close. A signal handler removes the named temporary files when SIGINT, SIGTERM or SIGHUP ends
// the process; SIGPIPE and SIGXFSZ are ignored so that a closed pipe and a file-size limit fail
// the write instead of ending the process.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <span>

#include "frame/console_buffer.h"
#include "frame/failure_report.h"
#include "frame/platform.h"

namespace mes {
namespace {

// The named temporary files that exist at a time, for the signal handler: a slot's name is stored
// while the handled signals are blocked, so the handler sees either no name or a whole one, and
// the file gets it in the same blocked stretch. It is forgotten only once the file no longer has
// it (renamed or removed), so that a signal in between removes nothing that exists. Long enough
// for every path the system accepts, plus the temporary suffix.
constexpr size_t kTempNameCapacity = 4096 + 64;
constexpr size_t kTempSlots = 16;
struct TempSlot {
  char name[kTempNameCapacity];
  volatile sig_atomic_t named;
  bool taken;  // by an output of the program's thread; never looked at by the handler
};
TempSlot g_temp_slots[kTempSlots];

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
  for (TempSlot& slot : g_temp_slots) {
    if (slot.named != 0) ::unlink(slot.name);
  }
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

// A free slot for a named temporary file, or null when all are taken.
TempSlot* TakeSlot() {
  for (TempSlot& slot : g_temp_slots) {
    if (!slot.taken) {
      slot.taken = true;
      return &slot;
    }
  }
  return nullptr;
}

int ReadSome(int fd, std::span<uint8_t> into, size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

const char* DirectoryName(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

class PosixInput final : public Input {
 public:
  explicit PosixInput(int fd) : fd_(fd) {}
  ~PosixInput() override { Close(); }

  int Read(std::span<uint8_t> into, size_t& got) override { return ReadSome(fd_, into, got); }

  int Length(uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int Close() override {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// A temporary output: unnamed (O_TMPFILE) until it is put in place, or named in a slot that the
// signal handler removes.
class PosixOutput final : public Output {
 public:
  PosixOutput(int fd, TempSlot* slot, mode_t mode) : fd_(fd), slot_(slot), mode_(mode) {}
  ~PosixOutput() override { Remove(); }

  int Write(std::span<const uint8_t> bytes) override {
    return WriteAll(fd_, bytes.data(), bytes.size());
  }

  int SetMode(mode_t mode) {
    if (mode == mode_) return 0;
    if (::fchmod(fd_, mode) != 0) return errno;
    mode_ = mode;
    return 0;
  }

  int Place(const std::string& path, const OutputTarget* replacing,
            TemporaryNames& names) override {
    const int error = PutInPlace(path, replacing, names);
    if (error != 0 && error != kNameTaken) Remove();
    return error;
  }

 private:
  int PutInPlace(const std::string& path, const OutputTarget* replacing, TemporaryNames& names) {
    if (replacing != nullptr && replacing->keeps) {
      if (const int error = SetMode(static_cast<mode_t>(replacing->kept)); error != 0) {
        return error;
      }
    }
    if (slot_ == nullptr) {
      // A new output is linked straight to its name, which then holds the whole file.
      if (replacing == nullptr) {
        if (const int error = LinkUnnamed(path.c_str()); error != 0) {
          return error == EEXIST ? kNameTaken : error;
        }
        if (const int error = CloseFile(); error != 0) {
          ::unlink(path.c_str());
          return error;
        }
        return 0;
      }
      // rename cannot take a descriptor, and a link cannot replace a name: a hidden name first.
      if (const int error = NameUnnamed(names); error != 0) return error;
    }
    if (const int error = CloseFile(); error != 0) return error;
    int error = 0;
    if (replacing != nullptr) {
      if (::rename(slot_->name, path.c_str()) != 0) error = errno;
    } else if (::renameat2(AT_FDCWD, slot_->name, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) !=
               0) {
      error = errno;
      // A file system without the flag: a link cannot replace a name either.
      if (error == EINVAL || error == ENOSYS) {
        error = ::link(slot_->name, path.c_str()) == 0 ? 0 : errno;
        if (error == 0) Forget(true);
      }
      if (error == EEXIST) return kNameTaken;
    }
    if (error != 0) return error;
    // The signal handler may remove the name until it is cleared: after the rename nothing has
    // that name any more.
    Forget(false);
    return 0;
  }

  int LinkUnnamed(const char* name) const {
    char fd_path[64];
    DescriptorPath(fd_, fd_path);
    return ::linkat(AT_FDCWD, fd_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }

  // Gives the unnamed output a hidden name beside the output.
  int NameUnnamed(TemporaryNames& names) {
    TempSlot* slot = TakeSlot();
    if (slot == nullptr) return EMFILE;
    std::string path;
    while (names.Next(path)) {
      if (path.size() >= kTempNameCapacity) {
        slot->taken = false;
        return ENAMETOOLONG;
      }
      CleanupSignalsBlocked blocked;
      std::memcpy(slot->name, path.c_str(), path.size() + 1);
      const int error = LinkUnnamed(slot->name);
      if (error == 0) {
        slot->named = 1;
        slot_ = slot;
        return 0;
      }
      if (error != EEXIST) {
        slot->taken = false;
        return error;
      }
    }
    slot->taken = false;
    return EEXIST;
  }

  int CloseFile() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) != 0 ? errno : 0;
  }

  // The slot no longer names a file of ours; `remove` removes the name first.
  void Forget(bool remove) {
    if (slot_ == nullptr) return;
    if (remove) ::unlink(slot_->name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_->named = 0;
    slot_->taken = false;
    slot_ = nullptr;
  }

  void Remove() {
    CloseFile();
    // Removed before the handler forgets it: a signal in between removes nothing more.
    Forget(true);
  }

  int fd_;
  TempSlot* slot_;
  mode_t mode_;
};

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

  std::string ErrorMessage(int error) const override { return PosixErrorMessage(error); }

  bool IsSeparator(char c) const override { return c == '/'; }

  char PathSeparator() const override { return '/'; }

  bool NamesIgnoreCase() const override { return false; }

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

  uint64_t ProcessId() const override { return static_cast<uint64_t>(::getpid()); }

  int WriteConsole(std::string_view bytes) override {
    return console_.Put(bytes, WriteStandardOutput);
  }

  int FlushConsole() override { return console_.Flush(WriteStandardOutput); }

  int ListDirectory(const std::string& directory, Listing& listing) override {
    DIR* dir = ::opendir(DirectoryName(directory));
    if (dir == nullptr) return errno;
    struct stat dir_stat {};
    if (::fstat(::dirfd(dir), &dir_stat) != 0) {
      const int error = errno;
      ::closedir(dir);
      return error;
    }
    listing.identity = {.device = static_cast<uint64_t>(dir_stat.st_dev),
                        .inode = static_cast<uint64_t>(dir_stat.st_ino)};
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name.empty() || name == "." || name == "..") continue;
      DirectoryEntry& listed = listing.entries.emplace_back();
      listed.name = name;
      listed.hidden = name[0] == '.';
      // Only what cannot be a link to a regular file is settled here; the rest needs a look.
      switch (entry->d_type) {
        case DT_DIR:
          listed.kind = EntryKind::kDirectory;
          break;
        case DT_FIFO:
        case DT_CHR:
        case DT_BLK:
        case DT_SOCK:
          listed.kind = EntryKind::kOther;
          break;
        default:
          listed.kind = EntryKind::kUnknown;
      }
    }
    const int error = errno;
    ::closedir(dir);
    return error;
  }

  int Examine(const std::string& path, EntryKind& kind) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    kind = KindOf(st.st_mode);
    return 0;
  }

  int IdentifyDirectory(const std::string& directory, DirectoryIdentity& identity) override {
    struct stat st {};
    if (::stat(DirectoryName(directory), &st) != 0) return errno;
    identity = {.device = static_cast<uint64_t>(st.st_dev),
                .inode = static_cast<uint64_t>(st.st_ino)};
    return 0;
  }

  int LookUp(const std::string& directory, std::string_view name,
             DirectoryEntry& entry) override {
    const std::string path = directory + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) st = {};
    entry.name = name;
    entry.kind = S_ISLNK(st.st_mode) || st.st_mode == 0 ? EntryKind::kOther : KindOf(st.st_mode);
    entry.size = entry.kind == EntryKind::kRegular ? static_cast<uint64_t>(st.st_size) : 0;
    entry.hidden = !name.empty() && name[0] == '.';
    return 0;
  }

  int OpenInput(const std::string& path, std::unique_ptr<Input>& input, EntryKind& kind,
                uint64_t& size) override {
    input.reset();
    size = 0;
    // O_NONBLOCK: opening a FIFO that nobody writes must not wait for a writer. It stays set: it
    // changes nothing for the reads of a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    input = std::make_unique<PosixInput>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      input.reset();
      return error;
    }
    kind = KindOf(st.st_mode);
    if (kind == EntryKind::kRegular) size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int ProbeOutput(const std::string& path, OutputTarget& target) override {
    // Opening it for writing without truncation changes nothing. A symbolic link is not followed
    // (ELOOP): the link itself is replaced, so only its directory must be writable.
    target = {};
    const int probe =
        ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (probe >= 0) {
      struct stat st {};
      const int stat_error = ::fstat(probe, &st) != 0 ? errno : 0;
      ::close(probe);
      if (stat_error != 0) return stat_error;
      if (!S_ISREG(st.st_mode)) return EISDIR;
      // Only the permission bits: set-user-ID, set-group-ID and sticky would give the new
      // contents another owner's rights.
      target = {.exists = true, .keeps = true, .kept = static_cast<uint32_t>(st.st_mode & 0777)};
      return 0;
    }
    if (errno == ENOENT) return 0;
    if (errno != ELOOP) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return ELOOP;
    target.exists = true;
    return 0;
  }

  int CreateOutput(const std::string& directory, const OutputTarget& target,
                   TemporaryNames& names, std::unique_ptr<Output>& output) override {
    output.reset();
    // A new output is made as any new file is (the umask applies); a replaced one gets the
    // permission bits of the file it replaces.
    const mode_t mode = target.keeps ? static_cast<mode_t>(target.kept) : 0666 & ~umask_;
    if (unnamed_outputs_ != kUnnamedRefused) {
      const int fd = ::open(DirectoryName(directory), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                            target.keeps ? 0600 : 0666);
      if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
      // Whether /proc names the descriptor is asked once per process.
      if (fd >= 0 && unnamed_outputs_ == kUnnamedUnknown) {
        unnamed_outputs_ = CanNameLater(fd) ? kUnnamedNamed : kUnnamedRefused;
      }
      if (fd >= 0 && unnamed_outputs_ == kUnnamedNamed) {
        return Made(std::make_unique<PosixOutput>(fd, nullptr, target.keeps ? 0600 : mode), mode,
                    output);
      }
      if (fd >= 0) ::close(fd);
    }
    TempSlot* slot = TakeSlot();
    if (slot == nullptr) return EMFILE;
    std::string path;
    int error = EEXIST;
    while (names.Next(path)) {
      if (path.size() >= kTempNameCapacity) {
        error = ENAMETOOLONG;
        break;
      }
      CleanupSignalsBlocked blocked;
      std::memcpy(slot->name, path.c_str(), path.size() + 1);
      const int fd = ::open(slot->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd >= 0) {
        slot->named = 1;
        return Made(std::make_unique<PosixOutput>(fd, slot, 0600), mode, output);
      }
      error = errno;
      if (error != EEXIST) break;
    }
    slot->taken = false;
    return error;
  }

 private:
  // Hands out a new temporary output once it has its mode; a refusal removes it.
  static int Made(std::unique_ptr<PosixOutput> made, mode_t mode,
                  std::unique_ptr<Output>& output) {
    if (const int error = made->SetMode(mode); error != 0) return error;
    output = std::move(made);
    return 0;
  }

  // Whether outputs are made unnamed (O_TMPFILE), once the first one has shown it.
  enum UnnamedOutputs { kUnnamedUnknown, kUnnamedNamed, kUnnamedRefused };

  mode_t umask_ = 022;
  UnnamedOutputs unnamed_outputs_ = kUnnamedUnknown;
  ConsoleBuffer console_;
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
