// The platform layer: the only place that calls the operating system.
//
// Every operation returns an error number: 0 for success, the platform's own number for a refusal
// (the POSIX layer returns errno values, all positive), or one of the frame's numbers below, which
// are negative so that they never stand for a platform's number. The frame turns the
// number into the failure report; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/file_list.h"

namespace mes {

inline constexpr int kShortRead = -100;       // the input ended before its size: it shrank
inline constexpr int kShortWrite = -101;      // a write took fewer bytes than asked for
inline constexpr int kNotRegularFile = -102;  // the input is a directory, FIFO, device, ...
inline constexpr int kInputChanged = -103;    // the input changed size while it was read

class Platform {
 public:
  virtual ~Platform() = default;

  // The message for one of this platform's error numbers, or one of the frame's numbers above:
  // "File not found" (also kNotRegularFile), "Disk full" (kShortWrite and every number that
  // means the data did not fit: no space, quota exceeded, file too large), "I/O error 5", ...
  virtual std::string ErrorMessage(int error) const = 0;

  // The number of processors that this process may run on (at least 1): those of its affinity
  // mask, which a user may have narrowed (taskset, start /affinity), rather than all the machine
  // has.
  virtual uint32_t ProcessorCount() const = 0;

  // Writes the bytes to standard output, all of them, in order. When standard output is a file or
  // a device that is no terminal (/dev/null), the platform may keep them in a fixed buffer and
  // write them in blocks; a refused block is then reported by the call that writes it: a later
  // WriteConsole or FlushConsole. A terminal or pipe gets every line at once. A closed pipe is a
  // refused write, never the end of the process (POSIX: SIGPIPE is ignored, the write fails with
  // EPIPE).
  virtual int WriteConsole(std::string_view bytes) = 0;

  // Writes whatever WriteConsole kept. The frame calls it before the program ends, on every path.
  virtual int FlushConsole() = 0;

  // Appends the mask's matches to `matches`, after FileList::BeginDirectory with the mask's
  // directory part as written and the directory's identity (none when it cannot be opened), each
  // with its bare name and its length when the search saw it (0 for what is not a regular file).
  // A mask with "*" or "?" (HasWildcards): the regular, non-hidden files whose names match its
  // last component in its directory. A directory that cannot be listed matches nothing; that is
  // no failure.
  // A mask without them names one file and is always appended, whatever the entry is: the entry
  // of exactly that name when there is one (hidden, a directory, a FIFO or a dangling link
  // alike), else the entries whose names equal it with ASCII letters folded, else the name as
  // written, which then names nothing. OpenInput refuses what is not a regular file when its
  // turn comes; the search itself never fails.
  virtual void FindFiles(std::string_view mask, FileList& matches) = 0;

  // Input files, opened read-only. Every fact about an input comes from the open file, not from
  // the search, which may be out of date by then:
  // - OpenInput never blocks, not even on a FIFO or device that replaced the file since the
  //   search (POSIX: O_NONBLOCK until the type is known). It refuses with kNotRegularFile what
  //   is not a regular file (a link counts as what it points to), and sets `size` to the length
  //   of the open file.
  // - ReadInput reads exactly `into.size()` bytes from offset 0 (the size that OpenInput gave)
  //   and then requires the end of the file: kShortRead when the file ended sooner,
  //   kInputChanged when it holds more or its length is no longer `into.size()`.
  // - CloseInput closes it.
  virtual int OpenInput(const std::string& path, uint64_t& size) = 0;
  virtual int ReadInput(std::span<uint8_t> into) = 0;
  virtual int CloseInput() = 0;

  // Output files are written to a temporary file beside `path` and put in its place by
  // CommitOutput only after the whole write and close succeeded; the name `path` never holds a
  // partial file, and no failure loses its old content.
  // - CreateOutput refuses an existing regular `path` that may not be written (it is left
  //   alone) and a `path` that is a directory. A `path` that is a symbolic link is not
  //   followed: the link itself is replaced by the new regular file, whatever it points to
  //   (/dev/null, a directory, a read-only file, nothing); what decides the permission is the
  //   link's directory. A replaced regular file's permission bits are kept; a new output gets
  //   0666 less the umask.
  // - The temporary file has no name while it is written where the file system allows it
  //   (POSIX: O_TMPFILE, linked to a hidden name through /proc/self/fd just before the rename,
  //   since a link cannot replace a name), so that even a killed process leaves nothing
  //   behind; elsewhere it is a hidden file beside `path`. Any named temporary file is removed
  //   when the process is ended by an interrupt, termination or hang-up signal (POSIX: SIGINT,
  //   SIGTERM, SIGHUP; the signal then takes its default action).
  // - A write that does not fit (full disk, quota, file-size limit) fails with an error number
  //   that ErrorMessage turns into "Disk full"; it never ends the process (POSIX: SIGXFSZ is
  //   ignored).
  // - CommitOutput refuses with kInputChanged when the open input's length is no longer the
  //   one it was read at, so that no output is ever coded from part of a changing input.
  // - AbortOutput removes the temporary file; the frame calls it after any failure once the
  //   output was created, a refused commit included, and it does nothing when there is nothing
  //   left to remove.
  virtual int CreateOutput(const std::string& path) = 0;
  virtual int WriteOutput(std::span<const uint8_t> bytes) = 0;
  virtual int CommitOutput() = 0;
  virtual void AbortOutput() = 0;
};

// What the process was started with: the program's file name without its directory (for the
// failure report; `fallback` when the platform gives none) and the arguments after it.
struct CommandLine {
  std::string module;
  std::vector<std::string> args;
};
CommandLine ReadCommandLine(int argc, char** argv, std::string_view fallback);

// The platform of this build, set up for the process; it lives until the process ends.
Platform& SystemPlatform();

}  // namespace mes
