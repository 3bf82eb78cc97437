// The platform layer on Windows.
//
// Command line: GetCommandLineA split by SplitCommandLine; the module name is the program's file
// name as Windows gives it (mesexpand.exe). File search: FindFirstFileA / FindNextFileA over the
// mask's directory; directories, hidden and system files and volume labels are skipped by their
// attributes, and the mask's last component is matched against the long name here (ASCII
// case-insensitively), never through a short name. Inputs are opened read-only and shared for
// reading (and deletion). Outputs are written to a hidden temporary file in the output's directory
// and moved over the output name with MoveFileExA after a successful write and close; a replaced
// output keeps its hidden and system attributes, and a read-only one is refused. A Ctrl-C,
// Ctrl-Break or closed console window removes the temporary file before the process ends. Error
// numbers are GetLastError's. Console lines go out with WriteFile to the standard-output handle,
// bytes as they stand: at once to a console or pipe, in blocks of up to 16 KiB to a file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The platform interface has a method of this name; the header's macro would rename it here.
#undef WriteConsole

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/command_line.h"
#include "frame/console_buffer.h"
#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/platform.h"

namespace mes {
namespace {

// The attribute of a volume label, which the search skips like directories.
constexpr DWORD kVolumeLabelAttribute = 0x8;
constexpr DWORD kSkippedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | kVolumeLabelAttribute;
// What a replaced output keeps of the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

int LastError() {
  const DWORD error = ::GetLastError();
  // A refusal that sets no number is still a refusal.
  return error == 0 ? static_cast<int>(ERROR_GEN_FAILURE) : static_cast<int>(error);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

// The directory part of a path, "" or ending in a separator.
std::string DirectoryOf(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1]))
    --end;
  return std::string(path.substr(0, end));
}

std::string BareName(std::string_view path) {
  return std::string(path.substr(DirectoryOf(path).size()));
}

// The identity that two spellings of a directory share: the volume and file index of the
// directory itself, or, when those cannot be had, a hash of its full path with letters folded
// (marked by a device number that no volume has).
mes::DirectoryIdentity IdentityOf(const std::string& directory) {
  const std::string self = directory + ".";
  const HANDLE handle =
      ::CreateFileA(self.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (ok) {
      return {.device = info.dwVolumeSerialNumber,
              .inode = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    }
  }
  char full[MAX_PATH * 4];
  const DWORD length = ::GetFullPathNameA(self.c_str(), sizeof full, full, nullptr);
  const std::string_view path = length == 0 || length >= sizeof full
                                    ? std::string_view(self)
                                    : std::string_view(full, length);
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (char c : path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
  }
  return {.device = UINT64_MAX, .inode = hash};
}

// Whether `path` opens as a file on disk (following a symbolic link), and its size then. Opened
// for attributes only, so that nothing waits on a FIFO.
bool DiskFileSize(const std::string& path, uint64_t& size) {
  const HANDLE handle = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length{};
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &length);
  ::CloseHandle(handle);
  if (disk) size = static_cast<uint64_t>(length.QuadPart);
  return disk;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    ::InitializeCriticalSection(&lock_);
    // Lines go out in blocks only to a file or a character device that is no console (NUL): a
    // console or pipe shows each line as soon as it is complete, to whoever reads it.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const DWORD type =
        out == nullptr || out == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : ::GetFileType(out);
    console_.KeepLines(type == FILE_TYPE_DISK ||
                       (type == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode) == 0));
  }
  ~Win32Platform() override { AbortOutput(); }

  std::string ErrorMessage(int error) const override { return WindowsErrorMessage(error); }

  uint32_t ProcessorCount() const override {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
      return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(process_mask)));
    }
    return 1;
  }

  int WriteConsole(std::string_view bytes) override {
    return console_.Put(bytes, WriteStandardOutput);
  }

  int FlushConsole() override { return console_.Flush(WriteStandardOutput); }

  void FindFiles(std::string_view mask, FileList& matches) override {
    const std::string directory = DirectoryOf(mask);
    const std::string_view pattern = mask.substr(directory.size());
    const bool named = !HasWildcards(pattern);
    const size_t before = matches.size();
    bool begun = false;
    if (!pattern.empty()) {
      const std::string everything = directory + "*";
      WIN32_FIND_DATAA data{};
      const HANDLE search = ::FindFirstFileA(everything.c_str(), &data);
      if (search != INVALID_HANDLE_VALUE) {
        const DirectoryIdentity identity = IdentityOf(directory);
        matches.BeginDirectory(directory, &identity);
        begun = true;
        // A named mask takes the entry of exactly its name, else those equal with letters
        // folded, whatever they are; OpenInput refuses what is no file on disk.
        std::vector<std::pair<std::string, uint64_t>> named_matches;
        do {
          const std::string_view name = data.cFileName;
          if (name.empty() || name == "." || name == "..") continue;
          if (!WildcardMatch(pattern, name)) continue;
          uint64_t size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
          if (named) {
            if (name == pattern) {
              named_matches.assign(1, {std::string(name), size});
              break;
            }
            named_matches.emplace_back(std::string(name), size);
            continue;
          }
          if ((data.dwFileAttributes & kSkippedAttributes) != 0) continue;
          // A listing reports 0 bytes for a symbolic link and for a FIFO that the file system
          // may hold: such an entry counts only when it opens as a file on disk.
          if (size == 0 && !DiskFileSize(directory + std::string(name), size)) continue;
          matches.Add(name, size);
        } while (::FindNextFileA(search, &data));
        ::FindClose(search);
        for (const auto& [name, size] : named_matches)
          matches.Add(name, size);
      }
    }
    if (named && matches.size() == before) {
      // Nothing of that name: the name as written stands for it, and its turn reports it.
      if (!begun) matches.BeginDirectory(directory, nullptr);
      matches.Add(pattern, 0);
    }
  }

  int OpenInput(const std::string& path, uint64_t& size) override {
    CloseInputQuietly();
    input_close_error_ = 0;
    size = 0;
    // Shared for deletion too, so that the check for the right to replace the output succeeds
    // when a file is its own output.
    input_ =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (input_ == INVALID_HANDLE_VALUE) {
      const int error = LastError();
      // Windows refuses to open a directory as a file with "access denied".
      if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          return kNotRegularFile;
        }
      }
      return error;
    }
    if (::GetFileType(input_) != FILE_TYPE_DISK) {
      CloseInputQuietly();
      return kNotRegularFile;
    }
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(input_, &length)) {
      const int error = LastError();
      CloseInputQuietly();
      return error;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    input_size_ = size;
    return 0;
  }

  int ReadInput(std::span<uint8_t> into) override {
    uint8_t* data = into.data();
    size_t left = into.size();
    while (left > 0) {
      DWORD got = 0;
      if (!::ReadFile(input_, data, static_cast<DWORD>(left), &got, nullptr)) return LastError();
      if (got == 0) return kShortRead;
      data += got;
      left -= got;
    }
    // The end of the file must follow.
    uint8_t probe = 0;
    DWORD got = 0;
    if (!::ReadFile(input_, &probe, 1, &got, nullptr)) return LastError();
    if (got > 0) return kInputChanged;
    input_size_ = into.size();
    return InputUnchanged();
  }

  int CloseInput() override {
    // The input may already be closed by CommitOutput; its result is kept for this call.
    if (input_ != INVALID_HANDLE_VALUE) {
      if (!::CloseHandle(input_)) input_close_error_ = LastError();
      input_ = INVALID_HANDLE_VALUE;
    }
    const int error = input_close_error_;
    input_close_error_ = 0;
    return error;
  }

  int CreateOutput(const std::string& path) override {
    AbortOutput();
    // An existing output that may not be written is refused and left alone. The attribute is
    // checked here rather than left to the replacement, which some file systems would allow.
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    const DWORD existing = ::GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
      if ((existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return ERROR_ACCESS_DENIED;
      }
      attributes |= existing & kKeptAttributes;
      // The replacement deletes the old file: that right is asked for now, so that a file the
      // user may not replace is refused before anything is written.
      const HANDLE probe = ::CreateFileA(path.c_str(), DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return LastError();
      ::CloseHandle(probe);
    } else if (const int error = LastError(); error != ERROR_FILE_NOT_FOUND) {
      return error;
    }

    const std::string directory = DirectoryOf(path);
    ::EnterCriticalSection(&lock_);
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "%08lX%04X",
                    static_cast<unsigned long>(::GetCurrentProcessId()),
                    static_cast<unsigned>(++temp_counter_ & 0xFFFF));
      temp_path_ = directory + ".mes-output-" + suffix;
      // Shared for deletion, so that the console handler can remove it while it is open.
      output_ = ::CreateFileA(temp_path_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (output_ != INVALID_HANDLE_VALUE) {
        error = 0;
        break;
      }
      error = LastError();
      temp_path_.clear();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    if (error == 0) {
      output_path_ = path;
      output_attributes_ = attributes;
    }
    ::LeaveCriticalSection(&lock_);
    return error;
  }

  int WriteOutput(std::span<const uint8_t> bytes) override {
    DWORD written = 0;
    if (!::WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return LastError();
    }
    return written == bytes.size() ? 0 : kShortWrite;
  }

  int CommitOutput() override {
    if (const int error = InputUnchanged(); error != 0) return error;
    // Windows refuses to replace a file that is open, and the input may be its own output: the
    // input, read whole by now, is closed first, and CloseInput reports how that went.
    if (input_ != INVALID_HANDLE_VALUE) {
      if (!::CloseHandle(input_)) input_close_error_ = LastError();
      input_ = INVALID_HANDLE_VALUE;
    }
    ::EnterCriticalSection(&lock_);
    const HANDLE handle = output_;
    output_ = INVALID_HANDLE_VALUE;
    int error = ::CloseHandle(handle) ? 0 : LastError();
    if (error == 0 && !::SetFileAttributesA(temp_path_.c_str(), output_attributes_)) {
      error = LastError();
    }
    if (error == 0 && !::MoveFileExA(temp_path_.c_str(), output_path_.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = LastError();
    }
    if (error != 0) ::DeleteFileA(temp_path_.c_str());
    temp_path_.clear();
    ::LeaveCriticalSection(&lock_);
    return error;
  }

  void AbortOutput() override {
    ::EnterCriticalSection(&lock_);
    if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
    output_ = INVALID_HANDLE_VALUE;
    if (!temp_path_.empty()) ::DeleteFileA(temp_path_.c_str());
    temp_path_.clear();
    ::LeaveCriticalSection(&lock_);
  }

  // From the console's handler thread: the temporary output goes, and the process ends at once,
  // so that no commit can follow. A commit under way finishes first. The file is closed before it
  // is deleted: a file deleted while open goes only when its last handle closes, which for a
  // process that ends is some time after its end.
  [[noreturn]] void Interrupted() {
    ::EnterCriticalSection(&lock_);
    if (!temp_path_.empty()) {
      if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
      ::DeleteFileA(temp_path_.c_str());
    }
    ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
    for (;;)
      ::Sleep(INFINITE);
  }

 private:
  static int WriteStandardOutput(const uint8_t* data, size_t left) {
    if (left == 0) return 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE) return LastError();
    if (out == nullptr) return ERROR_INVALID_HANDLE;
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteFile(out, data, static_cast<DWORD>(left), &written, nullptr)) return LastError();
      if (written == 0) return kShortWrite;
      data += written;
      left -= written;
    }
    return 0;
  }

  void CloseInputQuietly() {
    if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
    input_ = INVALID_HANDLE_VALUE;
  }

  // kInputChanged when the open input's length is no longer the one it was read at.
  int InputUnchanged() const {
    if (input_ == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(input_, &length)) return LastError();
    return static_cast<uint64_t>(length.QuadPart) == input_size_ ? 0 : kInputChanged;
  }

  ConsoleBuffer console_;
  CRITICAL_SECTION lock_;  // guards the temporary output against the console handler
  HANDLE input_ = INVALID_HANDLE_VALUE;
  uint64_t input_size_ = 0;
  int input_close_error_ = 0;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  uint32_t temp_counter_ = 0;
  std::string temp_path_;
  std::string output_path_;
  DWORD output_attributes_ = FILE_ATTRIBUTE_ARCHIVE;
};

Win32Platform* g_platform = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_platform != nullptr) g_platform->Interrupted();
      return FALSE;
    default:
      return FALSE;
  }
}

// The program's file name as Windows gives it, without its directory; "" when there is none.
std::string ModuleFileName() {
  std::string buffer(MAX_PATH, '\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) {
      buffer.resize(length);
      return BareName(buffer);
    }
    if (buffer.size() >= 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

CommandLine ReadCommandLine(int, char**, std::string_view fallback) {
  // The C runtime's own splitting of argv follows other rules; the whole line is taken instead.
  std::vector<std::string> items = SplitCommandLine(::GetCommandLineA());
  CommandLine command_line;
  command_line.module = ModuleFileName();
  if (command_line.module.empty() && !items.empty()) command_line.module = BareName(items[0]);
  if (command_line.module.empty()) command_line.module = fallback;
  for (size_t i = 1; i < items.size(); ++i)
    command_line.args.push_back(std::move(items[i]));
  return command_line;
}

Platform& SystemPlatform() {
  // No dialog box for a drive without a medium: the search just finds nothing there.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  static Win32Platform platform;
  g_platform = &platform;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return platform;
}

}  // namespace mes
