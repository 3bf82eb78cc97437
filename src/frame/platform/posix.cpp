// The platform layer on POSIX systems: its primitives over the system calls.
//
// Listings come from readdir, with hidden meaning a name that begins with "."; an entry's kind is
// told by the listing only where it cannot be a symbolic link to a regular file, and LookUp
// follows links. Inputs are opened read-only and without blocking; their type and length come
// from the open descriptor. Temporary outputs are unnamed (O_TMPFILE) where the file system and
// /proc allow it, else hidden named files beside their outputs. A new unnamed output is linked
// straight to its name through /proc/self/fd (the link fails if anything has taken the name);
// every other output gets a hidden name and is put over the output name by rename after its
// close. A signal handler removes the named temporary files and writes the console lines kept
// back when SIGINT, SIGTERM or SIGHUP ends the process; SIGPIPE and SIGXFSZ are ignored so that a
// closed pipe and a file-size limit fail the write instead of ending the process.
//
// Every path is taken relative to a directory descriptor (PathAt): a path that the system takes
// whole as it is, a longer one through the directories along it, opened a piece at a time, so
// that no length of a whole path is too long.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "frame/console_buffer.h"
#include "frame/cpu_quota.h"
#include "frame/failure_report.h"
#include "frame/platform.h"

namespace mes {
namespace {

// The named temporary files that exist at a time, for the signal handler: an entry's name is stored
// while the handled signals are blocked, so the handler sees either no name or a whole one, and
// the file gets it in the same blocked stretch. It is forgotten only once the file no longer has
// it (renamed or removed), so that a signal in between removes nothing that exists. The name is a
// path relative to `directory`, a descriptor (or AT_FDCWD) that stays open while the entry is
// named; PathAt keeps such a path shorter than PATH_MAX.
// Every file in flight of a run may hold one (the frame keeps fewer in flight).
constexpr size_t kTempNameCapacity = PATH_MAX;

// Limits of open files from which on OpenFilesLeft does not count the open ones.
constexpr rlim_t kOpenFilesCounted = 1024;
constexpr size_t kTempEntries = 80;
struct TempEntry {
  int directory;
  char name[kTempNameCapacity];
  std::atomic<int> named;   // lock-free: the handler reads it, any thread writes it
  std::atomic<bool> taken;  // by an output of any thread; never looked at by the handler
};
// Constant-initialised, so that a start writes none of its pages.
constinit TempEntry g_temp_entries[kTempEntries]{};

// Files that a rename has just replaced, each held by a descriptor of its own (O_PATH) and closed
// by threads of their own, the closers. A replaced file is freed (its blocks given back, its
// inode cleared) at the last close of its last name, and inside a rename over it that is the
// rename itself. On ext4 mounted with discard and without a journal, freeing a file waits for the
// disk to discard its blocks: about 200 us for a file of 30 KB, several times the rest of the
// rename. The disk takes many discards at once (1,000 such files freed on 1 thread in about 350
// ms, on 16 in 120, on 64 in 85), but a thread waits for each of its own. Held open across the
// rename, the file is freed where its descriptor is closed: on a closer, which spends its life
// waiting for the disk, so that neither the program's thread (which renames output after output
// in list order) nor the threads that code the files wait for it.
//
// Closers are started as the waiting files need them, up to kClosers: the first by the thread
// that holds a file and finds no closer, each further one by a closer that finds files waiting
// and no closer free, so that a run that replaces nothing starts none, and the program's thread
// starts at most one. A thread that starts a thread gets a malloc arena of its own (the new
// thread's TLS is allocated on it), 64 MB of address space reserved for every closer that starts
// one: in a limited address space (ulimit -v), where the run has taken as many workers and files
// in flight as the space holds, those would take the room that the files need, and the run would
// fail for want of memory where it succeeds when nothing is replaced. There the thread that holds
// a file starts the next closer instead, with the memory it has. They block every signal (the
// handler's signals reach the program's thread). At most kCapacity wait, taken oldest first; a
// thread that finds the list full waits for a closer to take one, and a file that finds no closer
// and cannot start one is closed at once, where it is. None is held whose descriptor lies in the
// upper half of the process's limit of open files (descriptors are numbered from the lowest free
// one), so that a low limit (ulimit -n) is left to the inputs and outputs. Before the process exits
// (atexit), the program's thread waits until every held file is closed: the closers free them side
// by side, where the exit would close them one after another. So the room on the disk is back when
// the program ends, as it would be had each file been freed inside its rename.
class ReplacedFiles {
 public:
  static constexpr size_t kCapacity = 128;
  static constexpr size_t kClosers = 48;

  // Descriptors from `fd` on are closed at once.
  void HoldBelow(int fd) { hold_below_.store(fd, std::memory_order_relaxed); }
  // Whether a closer may start the next closer (not in a limited address space).
  void ClosersStartClosers(bool start) { closers_start_.store(start, std::memory_order_relaxed); }

  void Hold(int fd) {
    if (fd >= hold_below_.load(std::memory_order_relaxed)) {
      ::close(fd);
      return;
    }
    pthread_mutex_lock(&mutex_);
    if (closers_ == 0 && !StartCloser()) {
      pthread_mutex_unlock(&mutex_);
      ::close(fd);
      return;
    }
    // A full list waits until a closer takes one: the disk frees files at a rate of its own, and
    // a file freed here would wait behind every discard that the closers have started.
    while (count_ == kCapacity) {
      ++full_;
      pthread_cond_wait(&room_, &mutex_);
      --full_;
    }
    fds_[(first_ + count_++) % kCapacity] = fd;
    if (idle_ > 0) {
      pthread_cond_signal(&waiting_);
    } else if (count_ > 1 && !closers_start_.load(std::memory_order_relaxed)) {
      // Every closer busy and a file before this one still waiting: one more closer, started
      // here (a failure leaves the file to the closers there are).
      StartCloser();
    }
    pthread_mutex_unlock(&mutex_);
  }

  // Waits until no held file is left open; whether any file was ever held (one may have been
  // freed between a call that found no room and this).
  bool Settle() {
    const int saved_errno = errno;
    pthread_mutex_lock(&mutex_);
    while (count_ > 0 || closing_ > 0)
      pthread_cond_wait(&settled_, &mutex_);
    const bool any = closers_ > 0;
    pthread_mutex_unlock(&mutex_);
    errno = saved_errno;
    return any;
  }

 private:
  // Under the mutex: one more closer, false when none could be started. Only the first is
  // started under the mutex (by Hold); a closer starts the next ones outside it (Spawn).
  bool StartCloser() {
    if (closers_ >= kClosers) return false;
    if (!exit_hook_) {
      if (std::atexit(SettleAtExit) != 0) return false;
      exit_hook_ = true;
    }
    const bool started = Spawn();
    if (started) ++closers_;
    return started;
  }

  // A new closer thread, with every signal blocked.
  bool Spawn() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kCloserStack);
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &Closer, this) == 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
  }

  static void* Closer(void* self) {
    // A closer wakes when a file comes and waits for the disk; it need not take the processor
    // from the thread that woke it (the program's thread, which renames the outputs).
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    static_cast<ReplacedFiles*>(self)->CloseHeld();
    return nullptr;
  }

  void CloseHeld() {
    pthread_mutex_lock(&mutex_);
    for (;;) {
      while (count_ == 0) {
        ++idle_;
        pthread_cond_wait(&waiting_, &mutex_);
        --idle_;
      }
      // The oldest first: the room comes back in the order in which the files were replaced.
      const int fd = fds_[first_];
      first_ = (first_ + 1) % kCapacity;
      --count_;
      ++closing_;
      if (full_ > 0) pthread_cond_signal(&room_);
      // More waiting than closers free to take them: one more closer, counted before it starts.
      const bool spawn =
          count_ > idle_ && closers_ < kClosers && closers_start_.load(std::memory_order_relaxed);
      if (spawn) ++closers_;
      pthread_mutex_unlock(&mutex_);
      const bool spawned = spawn && Spawn();
      ::close(fd);
      pthread_mutex_lock(&mutex_);
      if (spawn && !spawned) --closers_;
      --closing_;
      if (count_ == 0 && closing_ == 0) pthread_cond_broadcast(&settled_);
    }
  }

  static void SettleAtExit();

  // A closer calls close and little else.
  static constexpr size_t kCloserStack = size_t{64} << 10;

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t waiting_ = PTHREAD_COND_INITIALIZER;  // a file waits for a closer
  pthread_cond_t settled_ = PTHREAD_COND_INITIALIZER;  // no held file is left open
  pthread_cond_t room_ = PTHREAD_COND_INITIALIZER;     // the list is no longer full
  int fds_[kCapacity]{};                               // a ring: count_ files from first_ on
  size_t first_ = 0;
  size_t count_ = 0;    // files waiting
  size_t full_ = 0;     // threads waiting for room in the list
  size_t closing_ = 0;  // files that a closer is closing
  size_t closers_ = 0;
  size_t idle_ = 0;  // closers waiting for a file
  bool exit_hook_ = false;
  std::atomic<int> hold_below_{0};  // nothing is held until the platform has set it
  std::atomic<bool> closers_start_{true};
};
constinit ReplacedFiles g_replaced_files;

void ReplacedFiles::SettleAtExit() {
  g_replaced_files.Settle();
}

// Whether files still held by ReplacedFiles may be what `error` lacks: room on the disk, the
// quota, descriptors. A file freed inside its rename would have given them back by now, so a call
// that fails so is tried once more once every held file is freed: a run on a nearly full disk
// fails where it would, at the same file on every processor as on one.
bool HeldMayCause(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

// A system call that returns -1 and sets errno when it fails, tried again as HeldMayCause says.
template <typename Call>
int WithRoom(Call call) {
  const int result = call();
  if (result < 0 && HeldMayCause(errno) && g_replaced_files.Settle()) return call();
  return result;
}

// The console lines kept back, which the signal handler writes out before the process ends.
ConsoleBuffer g_console;

// Threads that are naming a temporary file right now, and whether the handler has begun: a
// thread that names one counts itself in and then looks at g_ending; the handler sets g_ending
// and then waits until no thread is naming, so every name is either never made or seen by it.
std::atomic<int> g_naming{0};
std::atomic<int> g_ending{0};

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The program's own thread, which installed the handler. Every thread of a run may name, rename
// and remove temporary files, blocking the cleanup signals on its own thread while it does; a
// signal that reaches any thread but the program's is passed on to the program's thread, which
// takes it once its own name is settled. A file that another thread names in the instant that the
// handler runs may stay: the next run in that folder removes it.
pthread_t g_program_thread;

extern "C" void RemoveTemporaryAndReraise(int signal_number) {
  if (!pthread_equal(pthread_self(), g_program_thread)) {
    pthread_kill(g_program_thread, signal_number);
    return;
  }
  g_ending.store(1);
  for (int waited = 0; g_naming.load() != 0 && waited < 20000; ++waited) {
    const timespec pause{0, 10000};
    ::nanosleep(&pause, nullptr);
  }
  for (TempEntry& entry : g_temp_entries) {
    if (entry.named != 0) ::unlinkat(entry.directory, entry.name, 0);
  }
  // Every complete line that the run has announced reaches standard output.
  uint32_t kept = 0;
  const uint8_t* lines = g_console.Kept(kept);
  while (kept > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, lines, kept);
    if (n <= 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines += n;
    kept -= static_cast<uint32_t>(n);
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

// A temporary file is named in its lifetime: the cleanup signals are blocked on this thread, and
// the handler, running on another thread, waits until it is over. Nothing is named once the
// handler has begun (ending()).
class Naming {
 public:
  Naming() { g_naming.fetch_add(1); }
  ~Naming() { g_naming.fetch_sub(1); }
  Naming(const Naming&) = delete;
  Naming& operator=(const Naming&) = delete;
  bool ending() const { return g_ending.load() != 0; }

 private:
  CleanupSignalsBlocked blocked_;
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

// Whether an unnamed file is linked by its descriptor (linkat with AT_EMPTY_PATH), as the first
// link of the process shows; until then, each link tries it.
enum LinkByDescriptor { kByDescriptorUnknown, kByDescriptorTaken, kByDescriptorRefused };
std::atomic<LinkByDescriptor> g_link_by_descriptor{kByDescriptorUnknown};

// The path through which an unnamed file's descriptor can be given a name (linkat).
void DescriptorPath(int fd, char (&path)[64]) {
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

// Whether the unnamed file of `fd` can be given a name later: /proc must show the descriptor.
// Its link is followed, not read: the text of a link to a file deep down may be too long to be
// read, and linkat does not need it.
bool CanNameLater(int fd) {
  char path[64];
  DescriptorPath(fd, path);
  struct stat through_proc {};
  struct stat open_file {};
  return ::stat(path, &through_proc) == 0 && ::fstat(fd, &open_file) == 0 &&
         through_proc.st_dev == open_file.st_dev && through_proc.st_ino == open_file.st_ino;
}

int WriteStandardOutput(const uint8_t* data, size_t size) {
  return WriteAll(STDOUT_FILENO, data, size);
}

// A free entry for a named temporary file, or null when all are taken. Any thread may take one.
TempEntry* TakeEntry() {
  for (TempEntry& entry : g_temp_entries) {
    if (!entry.taken.exchange(true, std::memory_order_acquire)) return &entry;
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

// A path as a directory descriptor and the rest of the path below it, for the *at calls. A path
// shorter than PATH_MAX is taken as it is, relative to the working directory; a longer one is
// opened through its directories, each piece shorter than PATH_MAX and ending at a "/", so that
// only a single name can be too long, as on any path. Each piece is looked up as the whole path
// would be (symbolic links followed, ".." from the directory reached). An empty rest (the path of
// a directory) stands for the directory itself: ".".
class PathAt {
 public:
  explicit PathAt(std::string_view path) {
    size_t start = 0;
    while (path.size() - start >= PATH_MAX) {
      const size_t slash = path.rfind('/', start + PATH_MAX - 2);
      if (slash == std::string_view::npos || slash < start) {
        error_ = ENAMETOOLONG;
        return;
      }
      const std::string piece(path.substr(start, slash + 1 - start));
      const int fd = ::openat(Directory(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        error_ = errno;
        return;
      }
      if (fd_ >= 0) ::close(fd_);
      fd_ = fd;
      // The rest is relative: no "/" may begin it.
      for (start = slash + 1; start < path.size() && path[start] == '/';)
        ++start;
    }
    rest_ = start < path.size() ? std::string(path.substr(start)) : std::string(".");
  }
  ~PathAt() {
    if (fd_ >= 0) ::close(fd_);
  }
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // The error of opening the directories along the path, 0 when there was none.
  int error() const { return error_; }
  int Directory() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  const char* Rest() const { return rest_.c_str(); }
  const std::string& RestString() const { return rest_; }
  // Hands the directory descriptor to the caller, who closes it unless it is AT_FDCWD.
  int Release() {
    const int fd = Directory();
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string rest_;
};

void CloseDirectory(int fd) {
  if (fd != AT_FDCWD) ::close(fd);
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

// Names an entry's file `path` (in the handled signals' blocked stretch of the caller): the entry
// takes the directory descriptor of `at`.
void Claim(TempEntry& entry, PathAt& at) {
  std::memcpy(entry.name, at.Rest(), at.RestString().size() + 1);
  entry.directory = at.Release();
}

// A temporary output: unnamed (O_TMPFILE) until it is put in place, or named in an entry that the
// signal handler removes.
//
// One that is to replace an existing file starts its data's write-back as soon as it is written,
// on the thread that wrote it. A file system that keeps a replaced file's contents safe (ext4
// with its default auto_da_alloc) otherwise starts that write-back itself inside the rename over
// the old name, which runs on the program's thread, output after output in list order: about
// half of what such a rename costs once the old file is freed elsewhere (ReplacedFiles). Started
// early, it leaves the rename nothing to flush. Nothing waits for it, and a failure of the
// write-back shows where it always does (the kernel keeps it for the file); new outputs are left to
// the system's own write-back.
class PosixOutput final : public Output {
 public:
  PosixOutput(int fd, TempEntry* entry, mode_t mode, bool replaces)
      : fd_(fd), entry_(entry), mode_(mode), replaces_(replaces) {}
  ~PosixOutput() override { Remove(); }

  int Write(std::span<const uint8_t> bytes) override {
    const uint8_t* data = bytes.data();
    size_t size = bytes.size();
    bool settled = false;
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (!settled && HeldMayCause(error) && g_replaced_files.Settle()) {
          settled = true;
          continue;
        }
        return error;
      }
      if (n == 0) return kShortWrite;
      data += n;
      size -= static_cast<size_t>(n);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    if (replaces_) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return 0;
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
    PathAt target(path);
    if (target.error() != 0) return target.error();
    if (entry_ == nullptr) {
      // A new output is linked straight to its name, which then holds the whole file.
      if (replacing == nullptr) {
        if (const int error = LinkUnnamed(target.Directory(), target.Rest()); error != 0) {
          return error == EEXIST ? kNameTaken : error;
        }
        if (const int error = CloseFile(); error != 0) {
          ::unlinkat(target.Directory(), target.Rest(), 0);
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
      // The file that the name holds now, if any, is freed later, off this thread.
      const int old = ::openat(target.Directory(), target.Rest(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (WithRoom([&] {
            return ::renameat(entry_->directory, entry_->name, target.Directory(), target.Rest());
          }) != 0) {
        error = errno;
        if (old >= 0) ::close(old);
      } else if (old >= 0) {
        g_replaced_files.Hold(old);
      }
    } else if (::renameat2(entry_->directory, entry_->name, target.Directory(), target.Rest(),
                           RENAME_NOREPLACE) != 0) {
      error = errno;
      // A file system without the flag: a link cannot replace a name either.
      if (error == EINVAL || error == ENOSYS) {
        error = ::linkat(entry_->directory, entry_->name, target.Directory(), target.Rest(), 0) == 0
                    ? 0
                    : errno;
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

  // By the descriptor itself where the system lets the file's opener do that (AT_EMPTY_PATH:
  // Linux 6.10 on, earlier only with CAP_DAC_READ_SEARCH), which spares the walk through /proc;
  // else through /proc/self/fd. Whether it may is learnt from the first link of the process.
  int LinkUnnamed(int directory, const char* name) const {
#ifdef AT_EMPTY_PATH
    if (g_link_by_descriptor.load(std::memory_order_relaxed) != kByDescriptorRefused) {
      if (WithRoom([&] { return ::linkat(fd_, "", directory, name, AT_EMPTY_PATH); }) == 0) {
        g_link_by_descriptor.store(kByDescriptorTaken, std::memory_order_relaxed);
        return 0;
      }
      // A refusal of the way itself (no such right: ENOENT, EPERM; no such flag: EINVAL) before
      // any link by it has succeeded; any other refusal is the link's own.
      const int error = errno;
      if (g_link_by_descriptor.load(std::memory_order_relaxed) == kByDescriptorTaken ||
          (error != ENOENT && error != EPERM && error != EINVAL)) {
        return error;
      }
      g_link_by_descriptor.store(kByDescriptorRefused, std::memory_order_relaxed);
    }
#endif
    char fd_path[64];
    DescriptorPath(fd_, fd_path);
    return WithRoom(
               [&] { return ::linkat(AT_FDCWD, fd_path, directory, name, AT_SYMLINK_FOLLOW); }) == 0
               ? 0
               : errno;
  }

  // Gives the unnamed output a hidden name beside the output.
  int NameUnnamed(TemporaryNames& names) {
    TempEntry* entry = TakeEntry();
    if (entry == nullptr) return EMFILE;
    std::string path;
    while (names.Next(path)) {
      PathAt at(path);
      if (at.error() != 0) {
        entry->taken.store(false, std::memory_order_release);
        return at.error();
      }
      const Naming naming;
      if (naming.ending()) {
        entry->taken.store(false, std::memory_order_release);
        return EINTR;
      }
      Claim(*entry, at);
      const int error = LinkUnnamed(entry->directory, entry->name);
      if (error == 0) {
        entry->named = 1;
        entry_ = entry;
        return 0;
      }
      CloseDirectory(entry->directory);
      if (error != EEXIST) {
        entry->taken.store(false, std::memory_order_release);
        return error;
      }
    }
    entry->taken.store(false, std::memory_order_release);
    return EEXIST;
  }

  int CloseFile() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) != 0 ? errno : 0;
  }

  // The entry no longer names a file of ours; `remove` removes the name first.
  void Forget(bool remove) {
    if (entry_ == nullptr) return;
    if (remove) ::unlinkat(entry_->directory, entry_->name, 0);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry_->named = 0;
    CloseDirectory(entry_->directory);
    entry_->taken.store(false, std::memory_order_release);
    entry_ = nullptr;
  }

  void Remove() {
    CloseFile();
    // Removed before the handler forgets it: a signal in between removes nothing more.
    Forget(true);
  }

  int fd_;
  TempEntry* entry_;
  mode_t mode_;
  bool replaces_;  // an existing file is to be replaced: the data's write-back starts early
};

// The text of a small file (of /proc or /sys), "" when it cannot be read.
std::string SmallFileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[512];
  size_t size = 0;
  while (size < sizeof text) {
    const ssize_t n = ::read(fd, text + size, sizeof text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  return std::string(text, size);
}

// The processors that the CPU quotas of this process's control groups allow (0: no quota), the
// groups looked at from the process's own up to the root of each hierarchy.
uint32_t GroupQuotaProcessors() {
  const std::string groups = SmallFileText("/proc/self/cgroup");
  uint32_t least = 0;
  const auto take = [&least](uint32_t processors) {
    if (processors != 0 && (least == 0 || processors < least)) least = processors;
  };
  const auto each_level = [](std::string path, auto&& look) {
    for (;;) {
      look(path);
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos || path.size() <= 1) return;
      path.resize(slash == 0 ? 1 : slash);
    }
  };
  const std::string_view v2 = GroupPath(groups, "");
  if (!v2.empty()) {
    each_level(std::string(v2), [&](const std::string& path) {
      take(QuotaProcessors(SmallFileText("/sys/fs/cgroup" + path + "/cpu.max")));
    });
  }
  const std::string_view v1 = GroupPath(groups, "cpu");
  if (!v1.empty()) {
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      each_level(std::string(v1), [&](const std::string& path) {
        const std::string where = root + (path == "/" ? std::string() : path);
        take(QuotaProcessors(SmallFileText(where + "/cpu.cfs_quota_us"),
                             SmallFileText(where + "/cpu.cfs_period_us")));
      });
    }
  }
  return least;
}

// The run's threads code files and split parses: a few kilobytes of stack each. They get
// kThreadStack bytes instead of the stack limit (RLIMIT_STACK, 8 MB or more), so that a run on
// many processors fits a small address space (ulimit -v).
constexpr size_t kThreadStack = size_t{1} << 20;

void SmallThreadStacks() {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  size_t size = 0;
  if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size > kThreadStack &&
      ::pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    umask_ = ::umask(0);
    ::umask(umask_);
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      const rlim_t half = files.rlim_cur == RLIM_INFINITY ? INT_MAX : files.rlim_cur / 2;
      g_replaced_files.HoldBelow(static_cast<int>(std::min<rlim_t>(half, INT_MAX)));
    }
    struct rlimit space {};
    g_replaced_files.ClosersStartClosers(::getrlimit(RLIMIT_AS, &space) == 0 &&
                                         space.rlim_cur == RLIM_INFINITY);
    SmallThreadStacks();
    // Lines go out in blocks only to a file or a device that is no terminal (/dev/null): a
    // terminal, pipe or socket shows each line as soon as it is complete, to whoever reads it.
    struct stat st {};
    g_console.KeepLines(
        ::fstat(STDOUT_FILENO, &st) == 0 &&
        (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(STDOUT_FILENO) == 0)));
  }

  std::string ErrorMessage(int error) const override { return PosixErrorMessage(error); }

  bool IsSeparator(char c) const override { return c == '/'; }

  char PathSeparator() const override { return '/'; }

  bool NamesIgnoreCase() const override { return false; }

  std::string NameKey(std::string_view name) const override { return std::string(name); }

  // What the held files may lack (HeldMayCause), and a write cut short by a full disk.
  bool OutOfRoom(int error) const override { return error == kShortWrite || HeldMayCause(error); }

  uint32_t OpenFilesLeft() const override {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1u << 20) {
      return UINT32_MAX;
    }
    // A limit far above what a run keeps open is no limit to count against; below that, the
    // descriptors open now are those below the limit that answer.
    if (limit.rlim_cur >= kOpenFilesCounted) return static_cast<uint32_t>(limit.rlim_cur) - 64;
    uint32_t open = 0;
    for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd)
      open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return static_cast<uint32_t>(limit.rlim_cur) - open;
  }

  uint32_t ProcessorCount() const override {
    uint32_t count = 0;
#if defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
      count = static_cast<uint32_t>(CPU_COUNT(&set));
    }
#endif
    if (count == 0) {
      const long online = sysconf(_SC_NPROCESSORS_ONLN);
      count = online > 0 ? static_cast<uint32_t>(online) : 1;
    }
    const uint32_t quota = GroupQuotaProcessors();
    return quota != 0 && quota < count ? quota : count;
  }

  uint64_t ProcessId() const override {
    return static_cast<uint64_t>(::getpid());
  }

  int WriteConsole(std::string_view bytes) override {
    if (g_console.Fits(bytes.size())) return g_console.Put(bytes, WriteStandardOutput);
    // A block goes out: the signal handler must not write it again, nor miss it.
    CleanupSignalsBlocked blocked;
    return g_console.Put(bytes, WriteStandardOutput);
  }

  int FlushConsole() override {
    CleanupSignalsBlocked blocked;
    return g_console.Flush(WriteStandardOutput);
  }

  int WriteError(std::string_view bytes) override {
    return WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // A terminal is shared by the shell that started the program: no console here is the
  // program's alone.
  ConsoleStreams Console() override {
    return ConsoleStreams{.input = ::isatty(STDIN_FILENO) == 1,
                          .output = ::isatty(STDOUT_FILENO) == 1,
                          .processes = 0};
  }

  int WaitForEnter() override {
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0 || c == '\n') return 0;
    }
  }

  bool ProcessAlive(uint64_t process) const override {
    if (process == 0 || process > static_cast<uint64_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
  }

  int Owned(const std::string& path, bool& owned) override {
    owned = false;
    PathAt at(path);
    if (at.error() != 0) return at.error();
    struct stat st {};
    if (::fstatat(at.Directory(), at.Rest(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    owned = st.st_uid == ::geteuid();
    return 0;
  }

  int RemoveFile(const std::string& path) override {
    PathAt at(path);
    if (at.error() != 0) return at.error();
    return ::unlinkat(at.Directory(), at.Rest(), 0) == 0 ? 0 : errno;
  }

  int ListDirectory(const std::string& directory, Listing& listing) override {
    PathAt at(directory);
    if (at.error() != 0) return at.error();
    const int fd = ::openat(at.Directory(), at.Rest(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return error;
    }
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
    PathAt at(path);
    if (at.error() != 0) return at.error();
    struct stat st {};
    if (::fstatat(at.Directory(), at.Rest(), &st, 0) != 0) return errno;
    kind = KindOf(st.st_mode);
    return 0;
  }

  int IdentifyFile(const std::string& path, FileIdentity& identity, EntryKind& kind) override {
    PathAt at(path);
    if (at.error() != 0) return at.error();
    struct stat st {};
    if (::fstatat(at.Directory(), at.Rest(), &st, 0) != 0) return errno;
    identity = {.device = static_cast<uint64_t>(st.st_dev),
                .inode = static_cast<uint64_t>(st.st_ino)};
    kind = KindOf(st.st_mode);
    return 0;
  }

  int IdentifyDirectory(const std::string& directory, DirectoryIdentity& identity) override {
    PathAt at(directory);
    if (at.error() != 0) return at.error();
    struct stat st {};
    if (::fstatat(at.Directory(), at.Rest(), &st, 0) != 0) return errno;
    identity = {.device = static_cast<uint64_t>(st.st_dev),
                .inode = static_cast<uint64_t>(st.st_ino)};
    return 0;
  }

  int LookUp(const std::string& directory, std::string_view name, DirectoryEntry& entry) override {
    PathAt at(directory + std::string(name));
    if (at.error() != 0) return at.error();
    struct stat st {};
    if (::fstatat(at.Directory(), at.Rest(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode) && ::fstatat(at.Directory(), at.Rest(), &st, 0) != 0) st = {};
    entry.name = name;
    entry.kind = S_ISLNK(st.st_mode) || st.st_mode == 0 ? EntryKind::kOther : KindOf(st.st_mode);
    entry.size = entry.kind == EntryKind::kRegular ? static_cast<uint64_t>(st.st_size) : 0;
    entry.hidden = !name.empty() && name[0] == '.';
    // What the link leads to, as IdentifyFile would tell it.
    entry.identified = entry.kind == EntryKind::kRegular;
    entry.identity = entry.identified ? FileIdentity{.device = static_cast<uint64_t>(st.st_dev),
                                                     .inode = static_cast<uint64_t>(st.st_ino)}
                                      : FileIdentity{};
    return 0;
  }

  int OpenInput(const std::string& path, std::unique_ptr<Input>& input, EntryKind& kind,
                uint64_t& size) override {
    input.reset();
    size = 0;
    // O_NONBLOCK: opening a FIFO that nobody writes must not wait for a writer. It stays set: it
    // changes nothing for the reads of a regular file.
    PathAt at(path);
    if (at.error() != 0) return at.error();
    const int fd =
        ::openat(at.Directory(), at.Rest(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    PathAt at(path);
    if (at.error() != 0) return at.error();
    const int probe = ::openat(at.Directory(), at.Rest(),
                               O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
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
    if (::fstatat(at.Directory(), at.Rest(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return ELOOP;
    target.exists = true;
    return 0;
  }

  int CreateOutput(const std::string& directory, const OutputTarget& target, TemporaryNames& names,
                   std::unique_ptr<Output>& output) override {
    output.reset();
    // A new output is made as any new file is (the umask applies); a replaced one gets the
    // permission bits of the file it replaces.
    const mode_t mode = target.keeps ? static_cast<mode_t>(target.kept) : 0666 & ~umask_;
    if (unnamed_outputs_ != kUnnamedRefused) {
      PathAt at(directory);
      if (at.error() != 0) return at.error();
      const int fd = WithRoom([&] {
        return ::openat(at.Directory(), at.Rest(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                        target.keeps ? 0600 : 0666);
      });
      if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
      // Whether /proc names the descriptor is asked once per process.
      if (fd >= 0 && unnamed_outputs_ == kUnnamedUnknown) {
        unnamed_outputs_ = CanNameLater(fd) ? kUnnamedNamed : kUnnamedRefused;
      }
      if (fd >= 0 && unnamed_outputs_ == kUnnamedNamed) {
        return Made(
            std::make_unique<PosixOutput>(fd, nullptr, target.keeps ? 0600 : mode, target.exists),
            mode, output);
      }
      if (fd >= 0) ::close(fd);
    }
    TempEntry* entry = TakeEntry();
    if (entry == nullptr) return EMFILE;
    std::string path;
    int error = EEXIST;
    while (names.Next(path)) {
      PathAt at(path);
      if (at.error() != 0) {
        error = at.error();
        break;
      }
      const Naming naming;
      if (naming.ending()) {
        error = EINTR;
        break;
      }
      Claim(*entry, at);
      const int fd = WithRoom([&] {
        return ::openat(entry->directory, entry->name,
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      });
      if (fd >= 0) {
        entry->named = 1;
        return Made(std::make_unique<PosixOutput>(fd, entry, 0600, target.exists), mode, output);
      }
      error = errno;
      CloseDirectory(entry->directory);
      if (error != EEXIST) break;
    }
    entry->taken.store(false, std::memory_order_release);
    return error;
  }

 private:
  // Hands out a new temporary output once it has its mode; a refusal removes it.
  static int Made(std::unique_ptr<PosixOutput> made, mode_t mode, std::unique_ptr<Output>& output) {
    if (const int error = made->SetMode(mode); error != 0) return error;
    output = std::move(made);
    return 0;
  }

  // Whether outputs are made unnamed (O_TMPFILE), once the first one has shown it.
  enum UnnamedOutputs { kUnnamedUnknown, kUnnamedNamed, kUnnamedRefused };

  mode_t umask_ = 022;
  // Outputs are made on several threads at once; each that finds it unknown asks alike.
  std::atomic<UnnamedOutputs> unnamed_outputs_{kUnnamedUnknown};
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
