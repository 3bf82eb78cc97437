// The platform layer on POSIX systems.
//
// File search: the mask's last component is matched (ASCII case-insensitively) against the
// entries of the directory its other components name; directories, anything that is not a
// regular file and hidden files (names that begin with ".") are skipped, symbolic links to regular
// files count as files. Inputs are opened read-only. Outputs are written to a hidden temporary
// file in the output's directory and renamed over the output name after a successful write and
// close, keeping the permission bits of the file they replace.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/platform.h"

namespace mes {
namespace {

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

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    umask_ = ::umask(0);
    ::umask(umask_);
    // A terminal shows each line as soon as it is complete; elsewhere lines go out in blocks.
    console_kept_ = ::isatty(STDOUT_FILENO) == 0;
  }

  ~PosixPlatform() override { AbortOutput(); }

  std::string ErrorMessage(int error) const override { return PosixErrorMessage(error); }

  int WriteConsole(std::string_view bytes) override {
    if (console_kept_) {
      if (bytes.size() <= sizeof console_ - console_used_) {
        std::memcpy(console_ + console_used_, bytes.data(), bytes.size());
        console_used_ += static_cast<uint32_t>(bytes.size());
        return 0;
      }
      if (const int error = FlushConsole(); error != 0) return error;
      if (bytes.size() <= sizeof console_) return WriteConsole(bytes);
    }
    return WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  int FlushConsole() override {
    // What a refused block held is dropped: the stream has failed.
    const uint32_t used = console_used_;
    console_used_ = 0;
    return WriteAll(STDOUT_FILENO, console_, used);
  }

  void FindFiles(std::string_view mask, FileList& matches) override {
    const size_t slash = mask.rfind('/');
    const std::string directory(slash == std::string_view::npos ? "" : mask.substr(0, slash + 1));
    const std::string_view pattern =
        slash == std::string_view::npos ? mask : mask.substr(slash + 1);
    if (pattern.empty()) return;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return;
    struct stat dir_stat {};
    if (::fstat(::dirfd(dir), &dir_stat) != 0) {
      ::closedir(dir);
      return;
    }
    const DirectoryIdentity identity{.device = static_cast<uint64_t>(dir_stat.st_dev),
                                     .inode = static_cast<uint64_t>(dir_stat.st_ino)};
    matches.BeginDirectory(directory, &identity);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      if (!WildcardMatch(pattern, name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
      if (!S_ISREG(st.st_mode)) continue;
      matches.Add(name, static_cast<uint64_t>(st.st_size));
    }
    ::closedir(dir);
  }

  int OpenInput(const std::string& path) override {
    CloseInputQuietly();
    input_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    return input_fd_ < 0 ? errno : 0;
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
    // without truncation changes nothing.
    mode_t mode = 0666 & ~umask_;
    const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe >= 0) {
      struct stat st {};
      const int stat_error = ::fstat(probe, &st) != 0 ? errno : 0;
      ::close(probe);
      if (stat_error != 0) return stat_error;
      if (!S_ISREG(st.st_mode)) return EISDIR;
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return errno;
    }

    temp_path_ = DirectoryOf(path) + ".mes-output-XXXXXX";
    output_fd_ = ::mkostemp(temp_path_.data(), O_CLOEXEC);
    if (output_fd_ < 0) {
      const int error = errno;
      temp_path_.clear();
      return error;
    }
    if (::fchmod(output_fd_, mode) != 0) {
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
    const int fd = output_fd_;
    output_fd_ = -1;
    int error = ::close(fd) != 0 ? errno : 0;
    if (error == 0 && ::rename(temp_path_.c_str(), output_path_.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temp_path_.c_str());
    }
    temp_path_.clear();
    return error;
  }

  void AbortOutput() override {
    if (output_fd_ >= 0) ::close(output_fd_);
    output_fd_ = -1;
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }

 private:
  void CloseInputQuietly() {
    if (input_fd_ >= 0) ::close(input_fd_);
    input_fd_ = -1;
  }

  mode_t umask_ = 022;
  bool console_kept_ = false;
  uint32_t console_used_ = 0;
  uint8_t console_[16384];
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string temp_path_;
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
  // A closed pipe on standard output is a failed console line, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  static PosixPlatform platform;
  return platform;
}

}  // namespace mes
