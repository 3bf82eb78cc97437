#include "threads/worker_pool.h"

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

WorkerPool::WorkerPool(uint32_t workers)
    : workers_(std::clamp<uint32_t>(workers, 1, kMaxWorkers)) {}

WorkerPool::~WorkerPool() {
  if (started_ == 0) return;
  stopping_.store(true, std::memory_order_relaxed);
  run_.fetch_add(kWorkersLimit, std::memory_order_seq_cst);
  for (uint32_t worker = 1; worker <= started_; ++worker)
    Wake(worker);
  for (uint32_t worker = 1; worker <= started_; ++worker)
    threads_[worker].join();
}

uint32_t WorkerPool::WaitForChange(uint32_t slot, const std::atomic<uint32_t>& value, uint32_t old,
                                   bool spin) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (uint32_t round = 0; spin; ++round) {
    const uint32_t now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    // Mostly a pause; now and then the processor is offered to other threads, which matters
    // where there are more threads than processors (a tool confined to fewer processors than the
    // machine has, or many tools at once).
    if (round % 64 == 63) {
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() > until) break;
    } else {
      Pause();
    }
  }
  Sleeper& sleeper = sleepers_[slot];
  std::unique_lock<std::mutex> lock(sleeper.mutex);
  // Marked asleep before the last look at the value: whoever changes the value after that look
  // sees the mark and wakes this thread (both sides use sequentially consistent operations).
  sleeper.asleep.store(true, std::memory_order_seq_cst);
  uint32_t now = value.load(std::memory_order_seq_cst);
  while (now == old) {
    sleeper.changed.wait(lock);
    now = value.load(std::memory_order_seq_cst);
  }
  sleeper.asleep.store(false, std::memory_order_relaxed);
  return now;
}

void WorkerPool::Wake(uint32_t slot) {
  Sleeper& sleeper = sleepers_[slot];
  if (!sleeper.asleep.load(std::memory_order_seq_cst)) return;
  // The sleeper holds its mutex until it waits: once this thread has it, the sleeper waits.
  { const std::lock_guard<std::mutex> lock(sleeper.mutex); }
  sleeper.changed.notify_one();
}

void WorkerPool::Limit(uint32_t workers) {
  workers_ = std::clamp<uint32_t>(workers, 1, kMaxWorkers);
}

void WorkerPool::StartThreads(uint32_t workers) {
  // A new thread waits for the next run.
  const uint32_t last_run = run_.load(std::memory_order_relaxed);
  while (started_ < workers - 1 && !out_of_threads_) {
    try {
      threads_[started_ + 1] =
          std::thread([this, worker = started_ + 1, last_run] { Work(worker, last_run); });
    } catch (const std::exception&) {
      out_of_threads_ = true;
      break;
    }
    ++started_;
  }
}

uint32_t WorkerPool::Start(uint32_t workers) {
  StartThreads(std::clamp<uint32_t>(workers, 1, workers_));
  return std::min(workers_, started_ + 1);
}

void WorkerPool::RunTasks(uint32_t count, TaskFunction function, void* task) {
  // Every task is run: those beyond the pool's threads (more tasks than workers(), or threads
  // that the system refused: a process limit, no memory for a stack) on this thread after its
  // own.
  count = std::max<uint32_t>(count, 1);
  uint32_t workers = std::clamp<uint32_t>(count, 1, workers_);
  if (workers == 1) {
    for (uint32_t i = 0; i < count; ++i)
      function(task, i);
    return;
  }
  const uint32_t last_run = run_.load(std::memory_order_relaxed);
  StartThreads(workers);
  workers = std::min(workers, started_ + 1);
  if (workers == 1) {
    for (uint32_t i = 0; i < count; ++i)
      function(task, i);
    return;
  }
  // Only the threads that work in this run read the task, and the next run is not set up before
  // they have all answered; the others just see the run go by, and are not woken for it.
  function_ = function;
  task_ = task;
  pending_.store(workers - 1, std::memory_order_relaxed);
  const uint32_t next_generation = (last_run & ~(kWorkersLimit - 1)) + kWorkersLimit;
  run_.store(next_generation | workers, std::memory_order_seq_cst);
  for (uint32_t worker = 1; worker < workers; ++worker)
    Wake(worker);
  function(task, 0);
  for (uint32_t i = workers; i < count; ++i)
    function(task, i);
  uint32_t left = pending_.load(std::memory_order_acquire);
  while (left != 0)
    left = WaitForChange(0, pending_, left, true);
}

void WorkerPool::Work(uint32_t worker, uint32_t seen) {
  // A thread spins for the next run only after a run it worked in: spinning threads slow the
  // working ones down (on a machine whose hardware threads share cores), and runs with fewer
  // workers than the pool has come in stretches (small files).
  bool busy = true;
  for (;;) {
    seen = WaitForChange(worker, run_, seen, busy);
    if (stopping_.load(std::memory_order_relaxed)) return;
    busy = worker < (seen & (kWorkersLimit - 1));
    if (!busy) continue;
    function_(task_, worker);
    if (pending_.fetch_sub(1, std::memory_order_seq_cst) == 1) Wake(0);
  }
}

}  // namespace mes
