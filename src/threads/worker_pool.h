// WorkerPool: the threads of a run, one per processor that it may use.
//
// The frame owns one pool for the run. It runs the pipeline over the run's files on it (every
// worker a thread that prepares files), or, in a run of a single file, hands it to the packer,
// which splits that file's coding across it. A run of the pool hands it a task and a number of
// workers: worker 0 is the calling thread, the others are the pool's threads, and Run returns
// once every worker has returned from the task.
//
// The threads are started at the first run that needs them (or by Start) and live until the pool
// is destroyed.
// Where the system refuses a thread (a limit of processes, no memory for its stack), the pool
// keeps those it has and no more are asked for; the calling thread runs the tasks of the workers
// that have no thread after its own, so that every task of every run is still run.
// After a run that it worked in, a thread first spins for a short while, since the frame's work on
// the next file (a read and a write) takes tens of microseconds and waking a sleeping thread costs
// about as much; then it sleeps until a run that it works in. Each thread sleeps on a condition
// variable of its own (std::atomic's wait is not dependable in every runtime the tools are built
// with), and a run wakes only the threads it needs. Nothing is allocated per run: the task is
// passed by reference.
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
  static constexpr uint32_t kMaxWorkers = 16;

  // A pool that runs a task on at most `workers` workers (clamped to 1 .. kMaxWorkers).
  explicit WorkerPool(uint32_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  uint32_t workers() const { return workers_; }
  // From now on runs have at most `workers` workers (clamped to 1 .. kMaxWorkers); threads
  // already started stay.
  void Limit(uint32_t workers);

  // Starts the threads of runs of up to `workers` workers now (at most workers()) and returns how
  // many workers can run at once: fewer where the system refuses threads.
  uint32_t Start(uint32_t workers);

  // Calls task(i) for every i below `count`, task(0) on this thread, and returns when all have
  // returned; the tasks beyond workers() run on this thread after its own. The task must not
  // throw.
  template <typename Task>
  void Run(uint32_t count, Task& task) {
    RunTasks(count, &CallTask<Task>, &task);
  }

 private:
  using TaskFunction = void (*)(void* task, uint32_t worker);

  template <typename Task>
  static void CallTask(void* task, uint32_t worker) {
    (*static_cast<Task*>(task))(worker);
  }

  void RunTasks(uint32_t count, TaskFunction function, void* task);
  void StartThreads(uint32_t workers);
  // Waits until `value` differs from `old` and returns the new value: spins for a while when
  // `spin`, then sleeps in its slot (0 for the calling thread, i for the thread of worker i).
  uint32_t WaitForChange(uint32_t slot, const std::atomic<uint32_t>& value, uint32_t old,
                         bool spin);
  // Wakes the thread of a slot if it sleeps; called after a change that it waits for.
  void Wake(uint32_t slot);
  void Work(uint32_t worker, uint32_t seen);

  uint32_t workers_;
  uint32_t started_ = 0;         // threads running: workers 1 to started_
  bool out_of_threads_ = false;  // the system refused a thread: no more are asked for
  std::array<std::thread, kMaxWorkers> threads_;
  // The current run: a count of runs above the low bits, which hold its number of workers. It
  // changes for every run (and once more to stop); the threads wait for it to change.
  static constexpr uint32_t kWorkersLimit = 32;
  static_assert(kMaxWorkers < kWorkersLimit);
  std::atomic<uint32_t> run_{0};
  // Threads working in the current run that have not returned from it yet.
  std::atomic<uint32_t> pending_{0};
  // The current run's task, written before run_.
  TaskFunction function_ = nullptr;
  void* task_ = nullptr;
  std::atomic<bool> stopping_{false};
  // Where each thread sleeps: only the threads that work in a run are woken for it.
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> asleep{false};
  };
  std::array<Sleeper, kMaxWorkers> sleepers_;
};

}  // namespace mes
