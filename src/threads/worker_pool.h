// WorkerPool: the threads of a run, one per processor that it may use.
//
// The frame owns one pool for the run. It runs the pipeline over the run's files on it (every
// worker a thread that prepares files), or, in a run of a single file, hands it to the packer,
// which splits that file's coding across it. A run of the pool hands it a task and a number of
// tasks, each run by whichever worker of the run is free first, the calling thread among them, and
// returns once every task has returned; the pipeline's runs keep task 0 for the calling thread
// (RunFirstHere), which finishes the files in order. The tasks are taken, not handed out: a thread
// that the system is slow to start or to wake (a machine busy with other work, a processor that
// has to be woken first) leaves its tasks to the threads that are running, and a run waits only
// for the tasks that were taken. The calling thread, which makes the threads that a run lacks,
// takes its tasks last: on a busy machine the system may hold it up for half a millisecond right
// after it made a thread, and a piece of a file kept for it would have waited as long.
//
// The threads are made by the calling thread in the first run that needs them (or by Start) and
// live until the pool is destroyed. A run is set up first and its threads made after, one by one,
// each taking tasks as soon as it runs: making a thread costs the calling thread tens of
// microseconds, and made before the run, no thread could start a task before the last one was
// made. Threads are made only while the run has tasks that no one has taken, so a run of short
// tasks makes none that it could not use. (Made by a thread of the pool instead, so that the
// calling thread could go on at once, they started later and the whole program took longer: the
// system placed them behind their maker, and the maker had to set up memory of its own for them.)
// A new thread that the system starts on its maker's processor moves to another one (on Linux):
// left there, it waited behind its maker or held the maker up while other processors idled.
// Where the system refuses a thread (a limit of processes, no memory for its stack), the pool
// keeps those it has and no more are asked for; their tasks are taken by the others.
// After a run that it worked in, a thread first spins for a short while, since the frame's work on
// the next file (a read and a write) takes tens of microseconds and waking a sleeping thread costs
// about as much; then it sleeps until a run that it works in. Each thread sleeps on a condition
// variable of its own (std::atomic's wait is not dependable in every runtime the tools are built
// with), and a run wakes only the threads it needs. Nothing is allocated per run: the task is
// passed by reference.
//
// The threads are detached: what they share with the pool is kept in a block of its own, which
// the last of the pool and its threads to leave frees. Destroying the pool stops the threads
// without waiting for them to end, so that a program's exit does not wait for every thread to
// wake, free its stack and end. Not on Windows: there a thread still ending while the process
// exits can crash it, so the pool waits for its threads.
#pragma once

#include <cstdint>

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

  // Calls task(i) once for every i below `count` and returns when all have returned, each on
  // whichever worker of the run is free first (this thread too), never more at once than
  // workers(). The task must not throw.
  template <typename Task>
  void Run(uint32_t count, Task& task) {
    RunTasks(count, &CallTask<Task>, &task, false);
  }
  // The same with task(0) on this thread; the others on whichever worker is free first (this
  // thread too, after task(0)).
  template <typename Task>
  void RunFirstHere(uint32_t count, Task& task) {
    RunTasks(count, &CallTask<Task>, &task, true);
  }

 private:
  using TaskFunction = void (*)(void* task, uint32_t index);
  struct Shared;

  template <typename Task>
  static void CallTask(void* task, uint32_t index) {
    (*static_cast<Task*>(task))(index);
  }

  void RunTasks(uint32_t count, TaskFunction function, void* task, bool first_here);
  // How many workers a run of `workers` may have (1: run on this thread alone): fewer where the
  // system refused threads.
  uint32_t Want(uint32_t workers);

  uint32_t workers_;
  Shared* shared_ = nullptr;  // had at the first run on more than one worker
};

}  // namespace mes
