// The two-line failure report that ends a run with exit code 1.
//
//   Exception EInOutError in module NAME at XXXXXXXX.<LF>
//   MESSAGE.<CR><LF>
//
// XXXXXXXX is fixed for each place in the frame that checks a result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mes {

enum class CheckSite : uint32_t {
  kBannerLine = 0x0040312C,
  kProcessingLine = 0x00403160,
  kOpenInput = 0x00403198,
  kInputTooLarge = 0x004031D4,
  kReadInput = 0x00403210,
  kCreateOutput = 0x0040324C,
  kOutputTooLarge = 0x00403288,
  kWriteOutput = 0x004032C4,
  kCommitOutput = 0x00403300,
  kCloseInput = 0x0040333C,
  kVerifyOutput = 0x00403378,
  kListDirectory = 0x004033B4,
  kOutOfMemory = 0x004033F0,
  kOutputDirectory = 0x0040342C,
  kOutputCollision = 0x00403468,
  kWholeFolders = 0x004035D0,
};

// The message for a POSIX error number (errno) or one of the frame's numbers: "File not found",
// "I/O error 28", ...
std::string PosixErrorMessage(int error);

// The message for a Windows error number (GetLastError) or one of the frame's numbers: 2 "File not
// found", 3 "Invalid filename", 4 "Too many open files", 5 "File access denied", 112 and 39 (a full
// disk) "Disk full", any other N "I/O error N".
std::string WindowsErrorMessage(int error);

// The end of every console line, on every system (line 2 of the report too).
inline constexpr std::string_view kLineEnd = "\r\n";

// What went wrong with a file, to be reported at its turn.
struct FileFailure {
  CheckSite site = CheckSite::kOpenInput;
  std::string message;
  bool after_line = false;  // after its "Processing " line
  int error = 0;            // the platform's number, where one caused it
};

// Both lines; line 2 gets a closing "." unless `message` already ends with one.
std::string FailureReport(std::string_view module, CheckSite site, std::string_view message);

}  // namespace mes
