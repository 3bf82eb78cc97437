// The platform layer: the only place that calls the operating system.
//
// It offers primitives and no rule: list a directory, look up one entry, open an input and read
// it, create a temporary output, write it and put it in place, write to the console, count the
// processors. What a wildcard skips, how a mask without wildcards resolves to a name, reading a
// file whole and then requiring its end, the size checks and the names of temporary files are
// the frame's (file_search.h, file_transfer.h), so that this layer, its other systems' versions
// and the tests' fake cannot differ in them.
//
// Names are UTF-8 on every system; a layer whose system speaks another encoding converts at its
// edge and never replaces a letter it cannot convert (the Windows layer refuses such a name with
// kNameNotUnicode).
//
// Every operation returns an error number: 0 for success, the platform's own number for a refusal
// (POSIX: errno values, all positive; Windows: GetLastError), or one of the frame's numbers below,
// which are negative so that they never stand for a platform's number. The frame turns the number
// into the failure report; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mes {

inline constexpr int kShortRead = -100;       // the input ended before its size: it shrank
inline constexpr int kShortWrite = -101;      // a write took fewer bytes than asked for
inline constexpr int kNotRegularFile = -102;  // the input is a directory, FIFO, device, ...
inline constexpr int kInputChanged = -103;    // the input changed size while it was read
inline constexpr int kNameNotUnicode = -104;  // a name that the system's encoding cannot hold
inline constexpr int kNameTaken = -105;       // a new name that something else holds already
inline constexpr int kNameTwice = -106;       // a listing that holds one name for two entries

// Two files (or directories) with equal identities are the same file, whatever names and links
// lead to them (POSIX: the device and inode numbers; Windows: the volume's serial number and the
// file index).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
using DirectoryIdentity = FileIdentity;

struct FileIdentityHash {
  size_t operator()(const FileIdentity& identity) const {
    return static_cast<size_t>(identity.device * 0x9E3779B97F4A7C15u ^ identity.inode);
  }
};
using DirectoryIdentityHash = FileIdentityHash;

// What an entry is, after a symbolic link is followed (a dangling link is kOther).
enum class EntryKind : uint8_t {
  kUnknown,  // not said by the listing: LookUp tells
  kRegular,
  kDirectory,
  kOther,  // FIFO, device, socket, dangling link, ...
};

struct DirectoryEntry {
  std::string name;  // as the directory holds it
  EntryKind kind = EntryKind::kUnknown;
  uint64_t size = 0;    // the length of a regular file
  bool hidden = false;  // hidden by the system's convention (POSIX: the name begins with ".")
  bool system = false;  // a system file (Windows attribute)
  // The identity of the regular file, where the look that told its kind told it too (LookUp on
  // POSIX): then the run need not look at the file again to know it.
  bool identified = false;
  FileIdentity identity;
};

struct Listing {
  DirectoryIdentity identity;
  std::vector<DirectoryEntry> entries;  // in the directory's own order, without "." and ".."
};

// An open input file. Every fact comes from the open file, not from a listing that may be out of
// date by then.
class Input {
 public:
  virtual ~Input() = default;  // closes it, when Close was not called
  // Reads up to `into.size()` bytes at the current offset (the first call at 0); `got` 0 is the
  // end of the file.
  virtual int Read(std::span<uint8_t> into, size_t& got) = 0;
  // The length of the open file now.
  virtual int Length(uint64_t& size) = 0;
  // Closes it; calls after this one do nothing and return 0.
  virtual int Close() = 0;
};

// What an existing output name holds, as the frame must know it before it replaces it.
struct OutputTarget {
  bool exists = false;  // the name holds an entry (a file, or a symbolic link, which is replaced)
  bool keeps = false;   // `kept` applies to the new file
  uint32_t kept = 0;    // POSIX: permission bits; Windows: the attributes that stay
};

// The frame's source of hidden temporary names in one directory: `Next` gives the next name to
// try (the directory part and the bare name), false once the frame gives up.
class TemporaryNames {
 public:
  virtual ~TemporaryNames() = default;
  virtual bool Next(std::string& path) = 0;
};

// A temporary output beside its future name. The name `path` given to Place never holds a partial
// file, and nothing here loses an old output's content.
class Output {
 public:
  virtual ~Output() = default;  // removes the temporary file, when it was not put in place
  virtual int Write(std::span<const uint8_t> bytes) = 0;
  // Closes the temporary file and puts it at `path`: with `replacing` null only where nothing
  // holds the name (kNameTaken otherwise: nothing is changed), else in place of what is there,
  // with `replacing->kept` applied. On any failure the temporary file is removed.
  virtual int Place(const std::string& path, const OutputTarget* replacing,
                    TemporaryNames& names) = 0;
};

// What Platform::Console tells.
struct ConsoleStreams {
  bool input = false;   // standard input is a console
  bool output = false;  // standard output is a console
  uint32_t processes = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The message for one of this platform's error numbers, or one of the frame's numbers above:
  // "File not found" (also kNotRegularFile), "Disk full" (kShortWrite and every number that
  // means the data did not fit: no space, quota exceeded, file too large), "I/O error 5", ...
  virtual std::string ErrorMessage(int error) const = 0;

  // Whether `c` ends the directory part of a path ("/"; on Windows also "\" and ":").
  virtual bool IsSeparator(char c) const = 0;

  // The separator that this system writes between a directory and a name ("/"; Windows "\").
  virtual char PathSeparator() const = 0;

  // Whether the system takes names that differ only in the case of their letters for one name
  // (Windows).
  virtual bool NamesIgnoreCase() const = 0;

  // The form of `name` in which two names that this system takes for one name are equal: the
  // name itself where names are bytes (POSIX), every letter folded as the system folds it where
  // case is ignored (Windows: "Épilogue" and "éPILOGUE" are one name, not only in ASCII).
  virtual std::string NameKey(std::string_view name) const = 0;

  // Whether `error` means that the system lacks room for now (a full disk, a quota, no inodes,
  // too many open files), which another file's end may give back.
  virtual bool OutOfRoom(int error) const = 0;

  // How many more files this process may have open at once now (its limit less those open);
  // UINT32_MAX where the system sets no such limit.
  virtual uint32_t OpenFilesLeft() const = 0;

  // The number of processors that this process may run on (at least 1): those of its affinity
  // mask, which a user may have narrowed (taskset, start /affinity), rather than all the machine
  // has, and no more than the CPU quota of its control groups allows (cpu_quota.h; Linux).
  virtual uint32_t ProcessorCount() const = 0;

  // This process's number, for the names of its temporary files.
  virtual uint64_t ProcessId() const = 0;

  // Whether a process of that number runs now (one that this process may not signal counts).
  virtual bool ProcessAlive(uint64_t process) const = 0;

  // Writes the bytes to standard output, all of them, in order. When standard output is a file or
  // a device that is no terminal (/dev/null), the platform may keep them in a fixed buffer and
  // write them in blocks; a refused block is then reported by the call that writes it: a later
  // WriteConsole or FlushConsole. A terminal or pipe gets every line at once (a Windows console
  // shows every letter of the UTF-8 bytes). A closed pipe is a refused write, never the end of the
  // process (POSIX: SIGPIPE is ignored, the write fails with EPIPE).
  virtual int WriteConsole(std::string_view bytes) = 0;

  // Writes whatever WriteConsole kept. The frame calls it before the program ends, on every path.
  virtual int FlushConsole() = 0;

  // Writes the bytes to standard error at once, all of them (a Windows console shows every letter
  // of the UTF-8 bytes).
  virtual int WriteError(std::string_view bytes) = 0;

  // What the console tells of the program's standard streams: whether each of standard input and
  // standard output is a console (Windows: GetConsoleMode succeeds on it), and how many processes
  // share the console (Windows: GetConsoleProcessList; 0 where the system does not say).
  virtual ConsoleStreams Console() = 0;

  // Reads standard input up to the end of a line (Enter) or of the input; what was read is
  // dropped.
  virtual int WaitForEnter() = 0;

  // Every entry of `directory` ("" for the current one, else ending in a separator), with what
  // the listing tells cheaply: a kind of kUnknown is for LookUp to settle.
  virtual int ListDirectory(const std::string& directory, Listing& listing) = 0;

  // The kind of what `path` names, after symbolic links: kRegular, kDirectory, or kOther for
  // anything else. The system's not-found number when nothing is there.
  virtual int Examine(const std::string& path, EntryKind& kind) = 0;

  // The identity of `directory` (as in ListDirectory).
  virtual int IdentifyDirectory(const std::string& directory, DirectoryIdentity& identity) = 0;

  // The identity and kind of what `path` names, after symbolic links; the system's not-found
  // number when nothing is there.
  virtual int IdentifyFile(const std::string& path, FileIdentity& identity, EntryKind& kind) = 0;

  // The entry `name` of `directory`, whatever it is (hidden, a directory, a dangling link): its
  // name as the directory holds it (which may differ in case where names are case-insensitive),
  // kind and size, and for a regular file its identity (as IdentifyFile tells it) where the
  // same look gives it. The system's not-found number when there is none.
  virtual int LookUp(const std::string& directory, std::string_view name,
                     DirectoryEntry& entry) = 0;

  // Opens `path` read-only without waiting (not even on a FIFO or device that replaced the file
  // since the listing) and tells its kind and length. A successful open of anything but a regular
  // file may leave `input` null.
  virtual int OpenInput(const std::string& path, std::unique_ptr<Input>& input, EntryKind& kind,
                        uint64_t& size) = 0;

  // Whether `path` may be replaced, and what the new file keeps of it: a regular file that may
  // not be written and a directory are refused (left alone). A symbolic link is never followed:
  // the link itself is to be replaced, whatever it points to, and the permission that counts is
  // its directory's.
  virtual int ProbeOutput(const std::string& path, OutputTarget& target) = 0;

  // A temporary output in `directory` (as in ListDirectory) for a file that gets `target`'s kept
  // attributes, or a new file's (POSIX: 0666 less the umask). Unnamed where the file system
  // allows it, so that even a killed process leaves nothing; else hidden under a name from
  // `names`, removed when an interrupt, termination or hang-up ends the process. A write that does
  // not fit (full disk, quota, file-size limit) fails with a number that ErrorMessage turns into
  // "Disk full"; it never ends the process.
  virtual int CreateOutput(const std::string& directory, const OutputTarget& target,
                           TemporaryNames& names, std::unique_ptr<Output>& output) = 0;

  // Whether the user that runs this process owns the entry `path` (a link itself, not its
  // target).
  virtual int Owned(const std::string& path, bool& owned) = 0;

  // Removes the file `path` (not a directory).
  virtual int RemoveFile(const std::string& path) = 0;
};

// What the process was started with: the program's file name without its directory (for the
// failure report; `fallback` when the platform gives none) and the arguments after it, in UTF-8.
struct CommandLine {
  std::string module;
  std::vector<std::string> args;
};
CommandLine ReadCommandLine(int argc, char** argv, std::string_view fallback);

// The platform of this build, set up for the process; it lives until the process ends.
Platform& SystemPlatform();

}  // namespace mes
