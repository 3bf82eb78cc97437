// WorkerPool: the threads of a run, one per processor that it may use.
//
// The frame owns one pool for the run. It runs the pipeline over the run's files on it (every part
// a thread that prepares files), or, in a run of a single file, hands it to the packer, which
// splits that file's coding across it. A run of the pool hands it a task and a number of parts:
// part 0 runs on the calling thread, the others on the pool's threads, and Run returns once every
// part has returned.
//
// The threads are started at the first run that needs them (or by Start) and live until the pool
// is destroyed.
// Where the system refuses a thread (a limit of processes, no memory for its stack), the pool
// keeps those it has and no more are asked for; the calling thread runs the parts that have no
// thread after its own, so that every part of every run is still run.
// After a run that it had a part in, a thread first spins for a short while, since the frame's
// work on the next file (a read and a write) takes tens of microseconds and waking a sleeping
// thread costs about as much; then it sleeps until a run that it has a part in. Each thread sleeps
// on a condition variable of its own (std::atomic's wait is not dependable in every runtime the
// tools are built with), and a run wakes only the threads it needs. Nothing is allocated per run:
// the task is passed by reference.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace mes {

class WorkerPool {
 public:
  static constexpr uint32_t kMaxParts = 16;

  // A pool that splits a run into at most `parts` parts (clamped to 1 .. kMaxParts).
  explicit WorkerPool(uint32_t parts);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  uint32_t parts() const { return parts_; }
  // From now on runs have at most `parts` parts (clamped to 1 .. kMaxParts); threads already
  // started stay.
  void Limit(uint32_t parts);

  // Starts the threads of runs of up to `parts` parts now (at most parts()) and returns how many
  // parts can run at once: fewer where the system refuses threads.
  uint32_t Start(uint32_t parts);

  // Calls task(i) for every i below `parts`, part 0 on this thread, and returns when all have
  // returned; parts beyond parts() run on this thread after its own. The task must not throw.
  template <typename Task>
  void Run(uint32_t parts, Task& task) {
    RunParts(parts, &CallTask<Task>, &task);
  }

 private:
  using TaskFunction = void (*)(void* task, uint32_t part);

  template <typename Task>
  static void CallTask(void* task, uint32_t part) {
    (*static_cast<Task*>(task))(part);
  }

  void RunParts(uint32_t parts, TaskFunction function, void* task);
  void StartThreads(uint32_t parts);
  // Waits until `value` differs from `old` and returns the new value: spins for a while when
  // `spin`, then sleeps in its slot (0 for the calling thread, i for the thread of part i).
  uint32_t WaitForChange(uint32_t slot, const std::atomic<uint32_t>& value, uint32_t old,
                         bool spin);
  // Wakes the thread of a slot if it sleeps; called after a change that it waits for.
  void Wake(uint32_t slot);
  void Work(uint32_t part, uint32_t seen);

  uint32_t parts_;
  uint32_t started_ = 0;         // threads running: parts 1 to started_
  bool out_of_threads_ = false;  // the system refused a thread: no more are asked for
  std::array<std::thread, kMaxParts> threads_;
  // The current run: a count of runs above the low bits, which hold its number of parts. It
  // changes for every run (and once more to stop); the threads wait for it to change.
  static constexpr uint32_t kPartsLimit = 32;
  static_assert(kMaxParts < kPartsLimit);
  std::atomic<uint32_t> run_{0};
  // Threads with a part in the current run that have not returned from it yet.
  std::atomic<uint32_t> pending_{0};
  // The current run's task, written before run_.
  TaskFunction function_ = nullptr;
  void* task_ = nullptr;
  std::atomic<bool> stopping_{false};
  // Where each thread sleeps: only the threads with a part in a run are woken for it.
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> asleep{false};
  };
  std::array<Sleeper, kMaxParts> sleepers_;
};

}  // namespace mes
