/*
 * Hands files to threads in list order, lets them be prepared in any order, and moves a turn
 * through them one by one. One mutex guards the counters. Take and Prepared need it already held;
 * the hold and turn methods lock it themselves.
 */
#include "threads/pipeline.h"

#include <algorithm>

namespace mes {

Pipeline::Pipeline(size_t count, std::span<const uint8_t> ordered, uint32_t in_flight)
    : count_(count),
      ordered_(ordered),
      in_flight_(std::max<uint32_t>(in_flight, 1)),
      turn_changed_(in_flight_),
      ready_(in_flight_, 0) {}

bool Pipeline::Take(bool calling_thread, size_t& file, bool& done) {
  done = over_ || taken_ >= count_;
  // With in_flight_ 4 and finished_ 3, files 3 to 6 may be taken; file 7 would share slot 3 with
  // file 3.
  if (done || held_ || taken_ >= finished_ + in_flight_) return false;
  // A file that may read or write what an earlier one writes waits until those are in place.
  if (!ordered_.empty() && ordered_[taken_] && (!calling_thread || finished_ != taken_)) {
    return false;
  }
  file = taken_++;
  ++under_way_;
  return true;
}

void Pipeline::Prepared(size_t file) {
  ready_[file % in_flight_] = 1;
  --under_way_;
  // Wakes the calling thread only for the file it must finish next or, during Hold, when the last
  // preparation returns.
  if (file == finished_ || (held_ && under_way_ == 0)) ready_changed_.notify_all();
}

size_t Pipeline::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = true;
  while (under_way_ != 0)
    ready_changed_.wait(lock);
  return taken_;
}

void Pipeline::Resume() {
  const std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  work_.notify_all();
}

bool Pipeline::TakeTurn(size_t file) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (turn_ != file && !refused_)
    turn_changed_[file % in_flight_].wait(lock);
  return !refused_;
}

void Pipeline::PassTurn(size_t file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (turn_ != file) return;
  turn_ = file + 1;
  // Only the file after it waits for this turn.
  turn_changed_[turn_ % in_flight_].notify_all();
}

void Pipeline::EndTurn(size_t file) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (turn_ < file && !refused_)
    turn_changed_[file % in_flight_].wait(lock);
  // Without this, file 2 ending late would set a turn_ of 5 back to 3.
  if (turn_ != file) return;
  turn_ = file + 1;
  turn_changed_[turn_ % in_flight_].notify_all();
}

}  // namespace mes
