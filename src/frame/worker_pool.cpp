#include "frame/worker_pool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace mes {
namespace {

// How long a waiting thread spins before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

WorkerPool::WorkerPool(uint32_t parts) : parts_(std::clamp<uint32_t>(parts, 1, kMaxParts)) {}

WorkerPool::~WorkerPool() {
  if (started_ == 0) return;
  stopping_.store(true, std::memory_order_relaxed);
  run_.fetch_add(kPartsLimit, std::memory_order_release);
  WakeSleepers();
  for (uint32_t part = 1; part <= started_; ++part)
    threads_[part].join();
}

uint32_t WorkerPool::WaitForChange(const std::atomic<uint32_t>& value, uint32_t old) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (uint32_t round = 0;; ++round) {
    const uint32_t now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    Pause();
    if (round % 64 == 63 && std::chrono::steady_clock::now() > until) break;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return value.load(std::memory_order_acquire) != old; });
  return value.load(std::memory_order_acquire);
}

void WorkerPool::WakeSleepers() {
  // A thread that found no change sleeps only while it holds the mutex; taking it here after the
  // change means that such a thread is either waiting already, and woken, or sees the change.
  { const std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

uint32_t WorkerPool::DefaultParts() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(hardware, 1, kMaxParts);
}

void WorkerPool::RunParts(uint32_t parts, TaskFunction function, void* task) {
  parts = std::clamp<uint32_t>(parts, 1, parts_);
  if (parts == 1) {
    function(task, 0);
    return;
  }
  // A new thread waits for the next run, this one.
  const uint32_t last_run = run_.load(std::memory_order_relaxed);
  while (started_ < parts - 1) {
    ++started_;
    threads_[started_] = std::thread([this, part = started_, last_run] { Work(part, last_run); });
  }
  // Only the threads with a part in this run read the task, and the next run is not set up
  // before they have all answered; the others just see the run go by.
  function_ = function;
  task_ = task;
  pending_.store(parts - 1, std::memory_order_relaxed);
  const uint32_t next_generation = (last_run & ~(kPartsLimit - 1)) + kPartsLimit;
  run_.store(next_generation | parts, std::memory_order_release);
  WakeSleepers();
  function(task, 0);
  uint32_t left = pending_.load(std::memory_order_acquire);
  while (left != 0)
    left = WaitForChange(pending_, left);
}

void WorkerPool::Work(uint32_t part, uint32_t seen) {
  for (;;) {
    seen = WaitForChange(run_, seen);
    if (stopping_.load(std::memory_order_relaxed)) return;
    if (part >= (seen & (kPartsLimit - 1))) continue;
    function_(task_, part);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) WakeSleepers();
  }
}

}  // namespace mes
