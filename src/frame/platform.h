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

inline constexpr int kShortRead = -100;   // a read delivered fewer bytes than asked for
inline constexpr int kShortWrite = -101;  // a write took fewer bytes than asked for

class Platform {
 public:
  virtual ~Platform() = default;

  // The message for one of this platform's error numbers, or one of the frame's numbers above:
  // "File not found", "I/O error 28", ...
  virtual std::string ErrorMessage(int error) const = 0;

  // Writes the bytes to standard output, all of them, in order. When standard output is not a
  // terminal the platform may keep them in a fixed buffer and write them in blocks; a refused
  // block is then reported by the call that writes it: a later WriteConsole or FlushConsole.
  virtual int WriteConsole(std::string_view bytes) = 0;

  // Writes whatever WriteConsole kept. The frame calls it before the program ends, on every path.
  virtual int FlushConsole() = 0;

  // Appends the regular, non-hidden files whose names match the mask's last component in the
  // mask's directory, after FileList::BeginDirectory with the mask's directory part as written
  // and the directory's identity, each with its bare name and its length when the search saw it.
  // A directory that cannot be listed matches nothing; that is no failure.
  virtual void FindFiles(std::string_view mask, FileList& matches) = 0;

  // Input files: opened read-only, read in one piece of exactly `into.size()` bytes.
  virtual int OpenInput(const std::string& path) = 0;
  virtual int ReadInput(std::span<uint8_t> into) = 0;
  virtual int CloseInput() = 0;

  // Output files are written to a temporary file beside `path` and put in its place by
  // CommitOutput only after the whole write and close succeeded. An existing `path` that may not
  // be written is refused by CreateOutput and left alone. AbortOutput removes the temporary file;
  // the frame calls it after any failure once the output was created, a refused commit included,
  // and it does nothing when there is nothing left to remove.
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
