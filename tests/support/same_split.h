// The split packer of a generation beside its PackBuffer, over the files of one run: each file is
// packed whole (the fast finder on one thread) and split into a given number of pieces, which run
// one after another on this thread, the last first (a piece that read what another had not yet
// written shows). Both must write the same bytes, flag the same overflow and leave the same ring.
// Used by the slow tests and the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/first_generation/split_packer.h"
#include "lib/second_generation/split_packer.h"
#include "lib/stream/format.h"

namespace mes::testing {

// Runs the pieces one after another, the last first; a split takes Limit's number of pieces.
struct BackwardRunner {
  uint32_t count = 1;
  void Limit(uint32_t pieces) { count = pieces; }
  uint32_t workers() const { return count; }
  template <typename Task>
  void Run(uint32_t pieces, Task& task) {
    for (uint32_t i = pieces; i-- > 0;)
      task(i);
  }
};

template <typename PackerState, typename Finder, typename SplitState>
class SameSplitRun {
 public:
  // The failure, or "" when the file packed alike.
  std::string Next(std::span<const uint8_t> file, uint32_t pieces) {
    const size_t room = std::min<size_t>(MaxPackedSize(file.size()), kLimit);
    want_.resize(room);
    got_.resize(room);
    const CodeResult a = PackBuffer(*whole_state_, *whole_finder_, file, want_);
    const CodeResult b = Split(file, pieces);
    const std::string where =
        std::to_string(file.size()) + " bytes in " + std::to_string(pieces) + " pieces: ";
    if (a.overflow != b.overflow) return where + "only one of them overflows";
    if (a.count != b.count || !std::equal(want_.begin(), want_.begin() + a.count, got_.begin())) {
      return where + "the split packer writes other bytes";
    }
    if (whole_state_->ring.bytes != state_->ring.bytes) return where + "the rings differ";
    return "";
  }

  // A new run: both rings cleared.
  void Restart() {
    *whole_state_ = PackerState{};
    *state_ = PackerState{};
  }

 private:
  static constexpr bool kFirstGeneration =
      std::is_same_v<PackerState, first_generation::PackerState>;
  static constexpr size_t kLimit =
      kFirstGeneration ? size_t{kFirstGenerationLimit} : size_t{kPackedLimit};

  CodeResult Split(std::span<const uint8_t> file, uint32_t pieces) {
    runner_.Limit(pieces);
    if constexpr (kFirstGeneration) {
      return first_generation::PackSplit(*state_, *finder_, *split_, runner_, file, got_);
    } else {
      return second_generation::PackSplit(*state_, *split_, runner_, file, got_);
    }
  }

  std::unique_ptr<PackerState> whole_state_ = std::make_unique<PackerState>();
  std::unique_ptr<Finder> whole_finder_ = std::make_unique<Finder>();
  std::unique_ptr<PackerState> state_ = std::make_unique<PackerState>();
  // The first generation's split packer takes the finder for files too small to split; the second
  // one's uses its piece 0.
  std::unique_ptr<Finder> finder_ = kFirstGeneration ? std::make_unique<Finder>() : nullptr;
  std::unique_ptr<SplitState> split_ = std::make_unique<SplitState>();
  BackwardRunner runner_;
  std::vector<uint8_t> want_;
  std::vector<uint8_t> got_;
};

using SecondGenerationSameSplit =
    SameSplitRun<second_generation::PackerState, second_generation::FastMatchFinder,
                 second_generation::SplitPackerState>;
using FirstGenerationSameSplit =
    SameSplitRun<first_generation::PackerState, first_generation::FastMatchFinder,
                 first_generation::SplitPackerState>;

}  // namespace mes::testing
