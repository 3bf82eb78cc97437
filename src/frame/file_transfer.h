// The rules of reading an input and putting an output in place, over the platform's primitives.
//
// An input is read whole at the length that its open file had, and the end of the file must
// follow: a file that ended sooner shrank (kShortRead), one that holds more grew (kInputChanged).
// Before its output is put in place, the open input's length must still be the one it was read
// at, so that no output is ever coded from part of a changing file.
//
// Temporary outputs that need a name get a hidden one beside their output,
// ".mes-output-PROCESS-N", the next N on a name that is taken, a hundred times at most. A run
// that is killed (SIGKILL, or on Windows any end it cannot handle) may leave one: the next run
// that writes an output in that directory removes every file of this naming whose process no
// longer runs and that its user owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame/platform.h"

namespace mes {

// Fills `into` from the start of `input` and requires the end of the file right after it.
int ReadWhole(Input& input, std::span<uint8_t> into);

// kInputChanged when the length of `input` is no longer `size`.
int CheckUnchanged(Input& input, uint64_t size);

// The process number in a name of the hidden temporary naming; 0 for any other name.
uint64_t TemporaryNameProcess(std::string_view name);

// Removes the files that killed runs left in `directory` (as in Platform::ListDirectory), as
// above. Whatever cannot be listed, looked at or removed is left as it is.
void RemoveLeftovers(Platform& platform, const std::string& directory);

// Hidden temporary names in one directory, numbered on from the run's counter, which the threads
// of a run share.
class HiddenNames final : public TemporaryNames {
 public:
  static constexpr uint32_t kAttempts = 100;

  HiddenNames(std::string_view directory, uint64_t process, std::atomic<uint32_t>& counter)
      : directory_(directory), process_(process), counter_(counter) {}

  bool Next(std::string& path) override;

 private:
  std::string_view directory_;
  uint64_t process_;
  std::atomic<uint32_t>& counter_;
  uint32_t attempts_ = 0;
};

}  // namespace mes
