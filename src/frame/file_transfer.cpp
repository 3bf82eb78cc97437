#include "frame/file_transfer.h"

namespace mes {

int ReadWhole(Input& input, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < into.size()) {
    size_t got = 0;
    if (const int error = input.Read(into.subspan(done), got); error != 0) return error;
    if (got == 0) return kShortRead;
    done += got;
  }
  // The end of the file must follow: then its length is exactly what was read.
  uint8_t probe = 0;
  size_t got = 0;
  if (const int error = input.Read(std::span<uint8_t>(&probe, 1), got); error != 0) return error;
  return got == 0 ? 0 : kInputChanged;
}

int CheckUnchanged(Input& input, uint64_t size) {
  uint64_t now = 0;
  if (const int error = input.Length(now); error != 0) return error;
  return now == size ? 0 : kInputChanged;
}

bool HiddenNames::Next(std::string& path) {
  if (attempts_ >= kAttempts) return false;
  ++attempts_;
  path.assign(directory_);
  path += ".mes-output-";
  path += std::to_string(process_);
  path += '-';
  path += std::to_string(++counter_);
  return true;
}

}  // namespace mes
