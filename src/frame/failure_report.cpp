#include "frame/failure_report.h"

#include <cerrno>
#include <cstdio>

#include "frame/platform.h"

namespace mes {

std::string PosixErrorMessage(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case kNotRegularFile:
      return "File not found";
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
      return "File access denied";
    case kShortRead:
      return "Read beyond end of file";
    case kShortWrite:
    case ENOSPC:
#ifdef EDQUOT  // not in every C library (MinGW's has none)
    case EDQUOT:
#endif
    case EFBIG:
      return "Disk full";
    case kInputChanged:
      return "File changed while it was read";
    case kNameNotUnicode:
      return "File name is not valid Unicode";
    case kNameTaken:
      return "File name is taken";
    case kNameTwice:
      return "File name is listed twice";
    default:
      return "I/O error " + std::to_string(error);
  }
}

std::string WindowsErrorMessage(int error) {
  switch (error) {
    case 2:  // ERROR_FILE_NOT_FOUND
      return "File not found";
    case 3:  // ERROR_PATH_NOT_FOUND
      return "Invalid filename";
    case 4:  // ERROR_TOO_MANY_OPEN_FILES
      return "Too many open files";
    case 5:  // ERROR_ACCESS_DENIED
      return "File access denied";
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
    case kShortWrite:
      return "Disk full";
    case kShortRead:
      return "Read beyond end of file";
    case kNotRegularFile:
      return "File not found";
    case kInputChanged:
      return "File changed while it was read";
    case kNameNotUnicode:
      return "File name is not valid Unicode";
    case kNameTaken:
      return "File name is taken";
    case kNameTwice:
      return "File name is listed twice";
    default:
      return "I/O error " + std::to_string(error);
  }
}

std::string FailureReport(std::string_view module, CheckSite site, std::string_view message) {
  char location[16];
  std::snprintf(location, sizeof location, "%08X", static_cast<unsigned>(site));
  std::string report = "Exception EInOutError in module ";
  report += module;
  report += " at ";
  report += location;
  report += ".\n";
  report += message;
  if (message.empty() || message.back() != '.') report += '.';
  report += kLineEnd;
  return report;
}

}  // namespace mes
