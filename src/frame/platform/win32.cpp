// The platform layer on Windows: its primitives over the wide-character API.
//
// Names are UTF-8 inside and UTF-16 at this edge: every path is converted strictly (a name that
// has no UTF-16 form is refused with kNameNotUnicode, never replaced by "?" or by a letter that
// looks alike), and a path longer than the classic limit goes through the "\\?\" form of its full
// path, so that a name anywhere in a path of up to 32,767 characters works. What the system gives
// (the command line, listings, the program's name) is converted to UTF-8; an unpaired surrogate,
// which UTF-8 cannot hold, is kept in the generalised form of UTF-8 (three bytes from ED A0 80),
// which no conversion back accepts: such a name is refused when it is used.
//
// Listings come from FindFirstFileExW; the hidden and system attributes are reported as they are,
// and an entry of length 0 or a reparse point (a symbolic link) is left to LookUp, which opens
// it. Inputs are opened read-only and shared for reading (and deletion). Temporary outputs are
// hidden files beside their outputs, moved over the output name with MoveFileExW (write-through)
// after a successful write and close; a Ctrl-C, Ctrl-Break or closed console window removes them
// before the process ends. Console lines go to a console with WriteConsoleW, so that every letter
// shows; to a file or pipe as the UTF-8 bytes they are. Error numbers are GetLastError's.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <aclapi.h>
// The platform interface has a method of this name; the header's macro would rename it here.
#undef WriteConsole

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/command_line.h"
#include "frame/console_buffer.h"
#include "frame/failure_report.h"
#include "frame/platform.h"

namespace mes {
namespace {

// The attribute of a volume label.
constexpr DWORD kVolumeLabelAttribute = 0x8;
// What a replaced output keeps of the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT
// Paths from this length on go through the "\\?\" form: a directory's path must leave room for a
// file name of 8.3 characters within MAX_PATH.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

int LastError() {
  const DWORD error = ::GetLastError();
  // A refusal that sets no number is still a refusal.
  return error == 0 ? static_cast<int>(ERROR_GEN_FAILURE) : static_cast<int>(error);
}

// UTF-16 from UTF-8; false when `utf8` is no valid UTF-8 (an unpaired surrogate among others).
bool ToUtf16(std::string_view utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<size_t>(length));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                               static_cast<int>(utf8.size()), wide.data(), length) == length;
}

// UTF-8 from UTF-16, an unpaired surrogate in three bytes of its own.
std::string ToUtf8(const wchar_t* wide, size_t length) {
  std::string utf8;
  utf8.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint16_t>(wide[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
      const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::string ToUtf8(const wchar_t* wide) {
  return ToUtf8(wide, std::wcslen(wide));
}

// The path that the wide API takes for `path`: as written where it is short, else the "\\?\"
// form of its full path (relative paths resolved, "/" turned into "\", "." and ".." resolved as
// Windows resolves them).
int WidePath(std::string_view path, std::wstring& wide) {
  if (!ToUtf16(path, wide)) return kNameNotUnicode;
  if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\?\\", 0) == 0) return 0;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return LastError();
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return LastError();
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return 0;
}

bool IsSeparatorByte(char c) {
  return c == '\\' || c == '/' || c == ':';
}

std::string BareName(std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !IsSeparatorByte(path[start - 1]))
    --start;
  return std::string(path.substr(start));
}

// The identity that two spellings of a directory share: the volume and file index of the
// directory itself, or, when those cannot be had, a hash of its full path with letters folded
// (marked by a device number that no volume has).
DirectoryIdentity IdentityOf(const std::string& directory) {
  std::wstring self;
  if (WidePath(directory + ".", self) == 0) {
    const HANDLE handle =
        ::CreateFileW(self.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    const DWORD needed = ::GetFullPathNameW(self.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
      std::wstring full(needed, L'\0');
      const DWORD length = ::GetFullPathNameW(self.c_str(), needed, full.data(), nullptr);
      if (length > 0 && length < needed) self.assign(full.data(), length);
    }
  }
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (wchar_t c : self) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3u;
  }
  return {.device = UINT64_MAX, .inode = hash};
}

// What `path` is when it is opened (following a symbolic link), and its size then. Opened for
// attributes only, so that nothing waits on a FIFO.
EntryKind OpenedKind(const std::wstring& path, uint64_t& size) {
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return EntryKind::kOther;
  EntryKind kind = EntryKind::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER length{};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = EntryKind::kDirectory;
  } else if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &length)) {
    kind = EntryKind::kRegular;
    size = static_cast<uint64_t>(length.QuadPart);
  }
  ::CloseHandle(handle);
  return kind;
}

// Whether `sid` is the user of this process's token.
bool IsUser(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  bool same = false;
  if (needed > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    same = ::EqualSid(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, sid) != 0;
  }
  ::CloseHandle(token);
  return same;
}

// An entry as a listing reports it; a kind of kUnknown where only opening it tells.
DirectoryEntry EntryOf(const WIN32_FIND_DATAW& data) {
  DirectoryEntry entry;
  entry.name = ToUtf8(data.cFileName);
  entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  entry.system = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  entry.size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = EntryKind::kDirectory;
  } else if ((data.dwFileAttributes & kVolumeLabelAttribute) != 0) {
    entry.kind = EntryKind::kOther;
  } else if (entry.size == 0 || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A listing reports 0 bytes for a symbolic link and for a FIFO that the file system may hold.
    entry.kind = EntryKind::kUnknown;
  } else {
    entry.kind = EntryKind::kRegular;
  }
  if (entry.kind != EntryKind::kRegular) entry.size = 0;
  return entry;
}

HANDLE FindFirst(const std::wstring& path, WIN32_FIND_DATAW& data) {
  return ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

class Win32Input final : public Input {
 public:
  explicit Win32Input(HANDLE handle) : handle_(handle) {}
  ~Win32Input() override { Close(); }

  int Read(std::span<uint8_t> into, size_t& got) override {
    got = 0;
    DWORD read = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
    if (!::ReadFile(handle_, into.data(), ask, &read, nullptr)) return LastError();
    got = read;
    return 0;
  }

  int Length(uint64_t& size) override {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length)) return LastError();
    size = static_cast<uint64_t>(length.QuadPart);
    return 0;
  }

  int Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) ? 0 : LastError();
  }

 private:
  HANDLE handle_;
};

class Win32Output;

// The temporary outputs that exist, for the console's handler thread.
class TemporaryRegistry {
 public:
  TemporaryRegistry() { ::InitializeCriticalSection(&lock_); }
  void Enter() { ::EnterCriticalSection(&lock_); }
  void Leave() { ::LeaveCriticalSection(&lock_); }
  std::vector<Win32Output*> outputs;  // guarded by the lock

 private:
  CRITICAL_SECTION lock_;
};

TemporaryRegistry& Registry() {
  static TemporaryRegistry registry;
  return registry;
}

// The console lines kept back, which the console's handler writes out before the process ends;
// a block that goes out is written under the registry's lock, so that the handler neither
// writes it again nor misses it.
ConsoleBuffer g_console;

class Win32Output final : public Output {
 public:
  Win32Output(HANDLE handle, std::wstring path, DWORD attributes)
      : handle_(handle), path_(std::move(path)), attributes_(attributes) {}

  ~Win32Output() override {
    TemporaryRegistry& registry = Registry();
    registry.Enter();
    Remove();
    registry.outputs.erase(std::remove(registry.outputs.begin(), registry.outputs.end(), this),
                           registry.outputs.end());
    registry.Leave();
  }

  int Write(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle_, bytes.data(), ask, &written, nullptr)) return LastError();
      if (written == 0) return kShortWrite;
      bytes = bytes.subspan(written);
    }
    return 0;
  }

  int Place(const std::string& path, const OutputTarget* replacing, TemporaryNames&) override {
    std::wstring target;
    int error = WidePath(path, target);
    TemporaryRegistry& registry = Registry();
    registry.Enter();
    if (error == 0 && handle_ != INVALID_HANDLE_VALUE) {
      const HANDLE handle = handle_;
      handle_ = INVALID_HANDLE_VALUE;
      if (!::CloseHandle(handle)) error = LastError();
    }
    const DWORD attributes = replacing != nullptr && replacing->keeps
                                 ? static_cast<DWORD>(replacing->kept)
                                 : attributes_;
    if (error == 0 && !::SetFileAttributesW(path_.c_str(), attributes)) error = LastError();
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (replacing != nullptr ? MOVEFILE_REPLACE_EXISTING : 0);
    if (error == 0 && !::MoveFileExW(path_.c_str(), target.c_str(), flags)) {
      error = LastError();
      if (replacing == nullptr && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        registry.Leave();
        return kNameTaken;
      }
    }
    if (error == 0) path_.clear();
    if (error != 0) Remove();
    registry.Leave();
    return error;
  }

  // With the registry's lock held: the temporary file goes.
  void Remove() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
    path_.clear();
  }

 private:
  HANDLE handle_;
  std::wstring path_;  // of the temporary file, until it is put in place or removed
  DWORD attributes_;   // of the file in place
};

// Writes to standard output (STD_OUTPUT_HANDLE) or standard error.
int WriteStandard(DWORD stream, const uint8_t* data, size_t left) {
  if (left == 0) return 0;
  const HANDLE out = ::GetStdHandle(stream);
  if (out == INVALID_HANDLE_VALUE) return LastError();
  if (out == nullptr) return ERROR_INVALID_HANDLE;
  DWORD mode = 0;
  if (::GetFileType(out) == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode)) {
    // A console shows letters, not bytes: the line as UTF-16 (a byte that is no UTF-8 shows as
    // the replacement character).
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data),
                                             static_cast<int>(left), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length <= 0 ||
        ::MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data),
                              static_cast<int>(left), wide.data(), length) != length) {
      return LastError();
    }
    const wchar_t* at = wide.data();
    size_t rest = wide.size();
    while (rest > 0) {
      DWORD written = 0;
      if (!::WriteConsoleW(out, at, static_cast<DWORD>(rest), &written, nullptr)) {
        return LastError();
      }
      if (written == 0) return kShortWrite;
      at += written;
      rest -= written;
    }
    return 0;
  }
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(out, data, static_cast<DWORD>(left), &written, nullptr)) return LastError();
    if (written == 0) return kShortWrite;
    data += written;
    left -= written;
  }
  return 0;
}

int WriteStandardOutput(const uint8_t* data, size_t left) {
  return WriteStandard(STD_OUTPUT_HANDLE, data, left);
}

// Whether the standard handle is a console: GetConsoleMode succeeds on it.
bool IsConsole(DWORD stream) {
  const HANDLE handle = ::GetStdHandle(stream);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    // Lines go out in blocks only to a file or a character device that is no console (NUL): a
    // console or pipe shows each line as soon as it is complete, to whoever reads it.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const DWORD type =
        out == nullptr || out == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : ::GetFileType(out);
    g_console.KeepLines(type == FILE_TYPE_DISK ||
                        (type == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode) == 0));
  }

  std::string ErrorMessage(int error) const override { return WindowsErrorMessage(error); }

  bool IsSeparator(char c) const override { return IsSeparatorByte(c); }

  char PathSeparator() const override { return '\\'; }

  bool NamesIgnoreCase() const override { return true; }

  uint32_t ProcessorCount() const override {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
      return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(process_mask)));
    }
    return 1;
  }

  uint64_t ProcessId() const override { return ::GetCurrentProcessId(); }

  int WriteConsole(std::string_view bytes) override {
    if (g_console.Fits(bytes.size())) return g_console.Put(bytes, WriteStandardOutput);
    TemporaryRegistry& registry = Registry();
    registry.Enter();
    const int error = g_console.Put(bytes, WriteStandardOutput);
    registry.Leave();
    return error;
  }

  int FlushConsole() override {
    TemporaryRegistry& registry = Registry();
    registry.Enter();
    const int error = g_console.Flush(WriteStandardOutput);
    registry.Leave();
    return error;
  }

  int WriteError(std::string_view bytes) override {
    return WriteStandard(STD_ERROR_HANDLE, reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
  }

  ConsoleStreams Console() override {
    DWORD processes[2] = {};
    return ConsoleStreams{.input = IsConsole(STD_INPUT_HANDLE),
                          .output = IsConsole(STD_OUTPUT_HANDLE),
                          .processes = ::GetConsoleProcessList(processes, 2)};
  }

  int WaitForEnter() override {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    // A console in its line mode returns once Enter is pressed.
    for (;;) {
      wchar_t typed[64];
      DWORD got = 0;
      if (!::ReadConsoleW(in, typed, 64, &got, nullptr)) return LastError();
      if (got == 0 || std::find(typed, typed + got, L'\n') != typed + got ||
          std::find(typed, typed + got, L'\r') != typed + got) {
        return 0;
      }
    }
  }

  bool ProcessAlive(uint64_t process) const override {
    if (process == 0 || process > UINT32_MAX) return false;
    const HANDLE handle =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    // A process that may not be opened runs; a number that no process has is refused as such.
    if (handle == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = !::GetExitCodeProcess(handle, &code) || code == STILL_ACTIVE;
    ::CloseHandle(handle);
    return running;
  }

  int Owned(const std::string& path, bool& owned) override {
    owned = false;
    std::wstring wide;
    if (const int error = WidePath(path, wide); error != 0) return error;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error =
        ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return static_cast<int>(error);
    owned = owner != nullptr && IsUser(owner);
    ::LocalFree(descriptor);
    return 0;
  }

  int RemoveFile(const std::string& path) override {
    std::wstring wide;
    if (const int error = WidePath(path, wide); error != 0) return error;
    return ::DeleteFileW(wide.c_str()) ? 0 : LastError();
  }

  int ListDirectory(const std::string& directory, Listing& listing) override {
    std::wstring pattern;
    if (const int error = WidePath(directory + "*", pattern); error != 0) return error;
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirst(pattern, data);
    if (search == INVALID_HANDLE_VALUE) {
      const int error = LastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    listing.identity = IdentityOf(directory);
    do {
      const std::wstring_view name = data.cFileName;
      if (name.empty() || name == L"." || name == L"..") continue;
      listing.entries.push_back(EntryOf(data));
    } while (::FindNextFileW(search, &data));
    const int error = ::GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
    ::FindClose(search);
    return error;
  }

  int Examine(const std::string& path, EntryKind& kind) override {
    std::wstring wide;
    if (const int error = WidePath(path, wide); error != 0) return error;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    kind =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kRegular;
    return 0;
  }

  int IdentifyDirectory(const std::string& directory, DirectoryIdentity& identity) override {
    identity = IdentityOf(directory);
    return 0;
  }

  int LookUp(const std::string& directory, std::string_view name, DirectoryEntry& entry) override {
    std::wstring path;
    if (const int error = WidePath(directory + std::string(name), path); error != 0) return error;
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirst(path, data);
    if (search == INVALID_HANDLE_VALUE) return LastError();
    ::FindClose(search);
    entry = EntryOf(data);
    if (entry.kind == EntryKind::kUnknown) entry.kind = OpenedKind(path, entry.size);
    return 0;
  }

  int OpenInput(const std::string& path, std::unique_ptr<Input>& input, EntryKind& kind,
                uint64_t& size) override {
    input.reset();
    size = 0;
    std::wstring wide;
    if (const int error = WidePath(path, wide); error != 0) return error;
    // Shared for deletion too, so that the check for the right to replace the output succeeds
    // when a file is its own output.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const int error = LastError();
      // Windows refuses to open a directory as a file with "access denied".
      if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          kind = EntryKind::kDirectory;
          return 0;
        }
      }
      return error;
    }
    input = std::make_unique<Win32Input>(handle);
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      kind = EntryKind::kOther;
      return 0;
    }
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle, &length)) {
      const int error = LastError();
      input.reset();
      return error;
    }
    kind = EntryKind::kRegular;
    size = static_cast<uint64_t>(length.QuadPart);
    return 0;
  }

  int ProbeOutput(const std::string& path, OutputTarget& target) override {
    target = {};
    std::wstring wide;
    if (const int error = WidePath(path, wide); error != 0) return error;
    // The attribute is checked here rather than left to the replacement, which some file systems
    // would allow.
    const DWORD existing = ::GetFileAttributesW(wide.c_str());
    if (existing == INVALID_FILE_ATTRIBUTES) {
      const int error = LastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    if ((existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    // The replacement deletes the old file: that right is asked for now, so that a file the user
    // may not replace is refused before anything is written.
    const HANDLE probe =
        ::CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return LastError();
    ::CloseHandle(probe);
    target = {.exists = true,
              .keeps = true,
              .kept = FILE_ATTRIBUTE_ARCHIVE | (existing & kKeptAttributes)};
    return 0;
  }

  int CreateOutput(const std::string&, const OutputTarget& target, TemporaryNames& names,
                   std::unique_ptr<Output>& output) override {
    output.reset();
    const DWORD attributes =
        target.keeps ? static_cast<DWORD>(target.kept) : DWORD{FILE_ATTRIBUTE_ARCHIVE};
    std::string path;
    int error = ERROR_FILE_EXISTS;
    while (names.Next(path)) {
      std::wstring wide;
      if ((error = WidePath(path, wide)) != 0) return error;
      TemporaryRegistry& registry = Registry();
      registry.Enter();
      // Shared for deletion, so that the console handler can remove it while it is open.
      const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        auto made = std::make_unique<Win32Output>(handle, std::move(wide), attributes);
        registry.outputs.push_back(made.get());
        registry.Leave();
        output = std::move(made);
        return 0;
      }
      error = LastError();
      registry.Leave();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return error;
  }

 private:
};

// From the console's handler thread: the temporary outputs go, and the process ends at once, so
// that no commit can follow. A commit under way finishes first. A file is closed before it is
// deleted: a file deleted while open goes only when its last handle closes, which for a process
// that ends is some time after its end.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      TemporaryRegistry& registry = Registry();
      registry.Enter();
      for (Win32Output* output : registry.outputs)
        output->Remove();
      // Every complete line that the run has announced reaches standard output.
      uint32_t kept = 0;
      const uint8_t* lines = g_console.Kept(kept);
      WriteStandardOutput(lines, kept);
      ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
      for (;;)
        ::Sleep(INFINITE);
    }
    default:
      return FALSE;
  }
}

// The program's file name as Windows gives it, without its directory; "" when there is none.
std::string ModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return BareName(ToUtf8(buffer.data(), length));
    if (buffer.size() >= 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

CommandLine ReadCommandLine(int, char**, std::string_view fallback) {
  // The C runtime's own splitting of argv follows other rules, and its narrow arguments lose every
  // letter that the code page lacks: the whole wide line is taken instead.
  std::vector<std::string> items = SplitCommandLine(ToUtf8(::GetCommandLineW()));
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
  Registry();
  static Win32Platform platform;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return platform;
}

}  // namespace mes
