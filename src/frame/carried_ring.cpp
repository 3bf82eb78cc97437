#include "frame/carried_ring.h"

namespace mes {

void CarriedRing::Start(uint32_t workers) {
  ring_ = HistoryRing{};
  shared_ = workers > 1;
  at_.assign(workers, kNoFile);
  at_[0] = 0;  // the program's coder starts the run with the run's ring
  gap_ = false;
  spoiled_.reset();
}

void CarriedRing::StartFile(Coder& coder, uint32_t worker, size_t i, bool folder_start) {
  if (folder_start) {
    ring_ = HistoryRing{};
    coder.StartFrom(ring_);
  } else if (at_[worker] != i) {
    // Where the coder's ring already is the one at the file's start (it coded the file before),
    // it is taken as it is.
    coder.StartFrom(ring_);
  }
  at_[worker] = i + 1;
}

void CarriedRing::StartAhead(Coder& coder, uint32_t worker, size_t i, bool folder_start) {
  if (!folder_start) return;
  coder.StartFrom(HistoryRing{});
  at_[worker] = i;
}

bool CarriedRing::CodedFromItsRing(uint32_t worker, size_t i) {
  if (at_[worker] == i) {
    at_[worker] = i + 1;
    return true;
  }
  at_[worker] = kNoFile;
  return false;
}

void CarriedRing::Extend(std::span<const uint8_t> bytes) {
  if (shared_) StoreProduced(ring_, bytes);
}

}  // namespace mes
