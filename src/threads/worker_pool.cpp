#include "threads/worker_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace mes {
namespace {

// How long a waiting thread spins before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(200);

// A run's number counts the runs above its low bits, which hold its number of workers.
constexpr uint32_t kWorkersLimit = 32;
static_assert(WorkerPool::kMaxWorkers < kWorkersLimit);
// A run's tasks are counted in 16 bits; tasks beyond (no run of the tools has that many) run on
// the calling thread at the end.
constexpr uint32_t kMaxTasks = 0xffff;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// A new thread that the system put on its maker's processor moves to another one that the
// process may use: there it waited behind its maker, which, held up in turn, made no more threads
// (0.6 to 1.4 ms on a busy machine), and on two processors the second piece of a file often ran
// after the first, on the same processor, while the other one idled. Elsewhere it yields once.
void LeaveMakersProcessor(int maker) {
#ifdef __linux__
  cpu_set_t allowed;
  if (maker < 0 || sched_getcpu() != maker || maker >= CPU_SETSIZE ||
      sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2 ||
      !CPU_ISSET(maker, &allowed)) {
    return;
  }
  cpu_set_t away = allowed;
  CPU_CLR(maker, &away);
  // Moved now; then free to go anywhere again.
  if (sched_setaffinity(0, sizeof away, &away) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
#else
  (void)maker;
  std::this_thread::yield();
#endif
}

int CurrentProcessor() {
#ifdef __linux__
  return sched_getcpu();
#else
  return -1;
#endif
}

}  // namespace

struct WorkerPool::Shared {
  // The current run's number; it changes for every run (and once more to stop), and the threads
  // wait for it to change.
  std::atomic<uint32_t> run{0};
  // The current run's tasks: its number in the high 32 bits, then the number of tasks, then the
  // next task that no one has taken. A task is taken by counting it up; a thread that comes late
  // to a run finds nothing left, or another run, and takes nothing.
  std::atomic<uint64_t> tasks{0};
  // Tasks that have not returned yet (but task 0 where the calling thread keeps it): the calling
  // thread waits for none to be left.
  std::atomic<uint32_t> left{0};
  // The current run's task, written before its tasks.
  TaskFunction function = nullptr;
  void* task = nullptr;
  std::atomic<bool> stopping{false};
  // The pool and every thread made: the last of them to leave frees the block.
  std::atomic<uint32_t> holders{1};

  // Threads of workers 1 to `made` are made (by the pool's owner alone).
  uint32_t made = 0;
#ifdef _WIN32
  // Windows ends a process's other threads only after the C runtime has begun to take itself
  // down at the exit, and a thread still ending then (its thread-local storage given back) may
  // crash the process after every output is in place: there the pool waits for its threads.
  std::array<std::thread, kMaxWorkers> threads;
#endif
  bool out_of_threads = false;  // the system refused a thread: no more are asked for

  // Where each thread sleeps (slot 0: the calling thread): only the threads that work in a run
  // are woken for it.
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> asleep{false};
  };
  std::array<Sleeper, kMaxWorkers> sleepers;

  // Waits until `value` differs from `old` and returns the new value: spins for a while when
  // `spin`, then sleeps in its slot.
  uint32_t WaitForChange(uint32_t slot, const std::atomic<uint32_t>& value, uint32_t old,
                         bool spin);
  // Wakes the thread of a slot if it sleeps; called after a change that it waits for.
  void Wake(uint32_t slot);
  // Runs the tasks of run `number` that no one has taken yet, one at a time, until none is left.
  void TakeTasks(uint32_t number);
  // Makes the thread of the next worker, detached (but on Windows), which first waits for a run
  // after `seen`; false where the system refuses it (and every later one).
  bool MakeThread(uint32_t seen);
  // Whether run `number` has tasks that no one has taken yet.
  bool TasksLeft(uint32_t number) const {
    const uint64_t now = tasks.load(std::memory_order_relaxed);
    return static_cast<uint32_t>(now >> 32) == number &&
           (static_cast<uint32_t>(now) & 0xffff) < (static_cast<uint32_t>(now >> 16) & 0xffff);
  }
  // The loop of the thread of `worker`, which waits for the first run after `seen`.
  void Work(uint32_t worker, uint32_t seen, int maker);
  void Leave() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

uint32_t WorkerPool::Shared::WaitForChange(uint32_t slot, const std::atomic<uint32_t>& value,
                                           uint32_t old, bool spin) {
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
  Sleeper& sleeper = sleepers[slot];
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

void WorkerPool::Shared::Wake(uint32_t slot) {
  Sleeper& sleeper = sleepers[slot];
  if (!sleeper.asleep.load(std::memory_order_seq_cst)) return;
  // The sleeper holds its mutex until it waits: once this thread has it, the sleeper waits.
  { const std::lock_guard<std::mutex> lock(sleeper.mutex); }
  sleeper.changed.notify_one();
}

void WorkerPool::Shared::TakeTasks(uint32_t number) {
  uint64_t now = tasks.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t count = static_cast<uint32_t>(now >> 16) & 0xffff;
    const uint32_t next = static_cast<uint32_t>(now) & 0xffff;
    if (static_cast<uint32_t>(now >> 32) != number || next >= count) return;
    if (!tasks.compare_exchange_weak(now, now + 1, std::memory_order_acquire)) continue;
    // Taken: the run waits for this task, so its function and task stay as they are.
    function(task, next);
    if (left.fetch_sub(1, std::memory_order_seq_cst) == 1) Wake(0);
    now = tasks.load(std::memory_order_acquire);
  }
}

bool WorkerPool::Shared::MakeThread(uint32_t seen) {
  if (out_of_threads || made + 1 >= kMaxWorkers) return false;
  const uint32_t worker = made + 1;
  holders.fetch_add(1, std::memory_order_relaxed);
  try {
    const int maker = CurrentProcessor();
    std::thread thread([this, worker, seen, maker] { Work(worker, seen, maker); });
#ifdef _WIN32
    threads[worker] = std::move(thread);
#else
    thread.detach();
#endif
  } catch (const std::exception&) {
    holders.fetch_sub(1, std::memory_order_relaxed);
    out_of_threads = true;
    return false;
  }
  made = worker;
  return true;
}

void WorkerPool::Shared::Work(uint32_t worker, uint32_t seen, int maker) {
  // A thread spins for the next run only after a run it worked in: spinning threads slow the
  // working ones down (on a machine whose hardware threads share cores), and runs with fewer
  // workers than the pool has come in stretches (small files).
  bool busy = true;
  LeaveMakersProcessor(maker);
  for (;;) {
    seen = WaitForChange(worker, run, seen, busy);
    if (stopping.load(std::memory_order_relaxed)) break;
    busy = worker < (seen & (kWorkersLimit - 1));
    if (busy) TakeTasks(seen);
  }
  Leave();
}

WorkerPool::WorkerPool(uint32_t workers)
    : workers_(std::clamp<uint32_t>(workers, 1, kMaxWorkers)) {}

WorkerPool::~WorkerPool() {
  if (shared_ == nullptr) return;
  shared_->stopping.store(true, std::memory_order_relaxed);
  shared_->run.fetch_add(kWorkersLimit, std::memory_order_seq_cst);
  for (uint32_t slot = 1; slot < kMaxWorkers; ++slot)
    shared_->Wake(slot);
#ifdef _WIN32
  for (uint32_t worker = 1; worker <= shared_->made; ++worker)
    shared_->threads[worker].join();
#endif
  shared_->Leave();
}

void WorkerPool::Limit(uint32_t workers) {
  workers_ = std::clamp<uint32_t>(workers, 1, kMaxWorkers);
}

uint32_t WorkerPool::Want(uint32_t workers) {
  if (workers <= 1) return 1;
  if (shared_ == nullptr) {
    shared_ = new (std::nothrow) Shared;
    if (shared_ == nullptr) return 1;
  }
  return shared_->out_of_threads ? std::min(workers, shared_->made + 1) : workers;
}

uint32_t WorkerPool::Start(uint32_t workers) {
  workers = Want(std::clamp<uint32_t>(workers, 1, workers_));
  if (workers == 1) return 1;
  // The new threads wait for the next run.
  const uint32_t last_run = shared_->run.load(std::memory_order_relaxed);
  while (shared_->made + 1 < workers && shared_->MakeThread(last_run)) {
  }
  return std::min(workers, shared_->made + 1);
}

void WorkerPool::RunTasks(uint32_t count, TaskFunction function, void* task, bool first_here) {
  const uint32_t all = std::max<uint32_t>(count, 1);
  count = std::min(all, kMaxTasks);
  const uint32_t workers = Want(std::min(count, workers_));
  if (workers == 1) {
    for (uint32_t i = 0; i < all; ++i)
      function(task, i);
    return;
  }
  // Only the threads of the run's workers read the task, and the next run is not set up before
  // every task taken has returned; the others just see the run go by, and are not woken for it.
  Shared& shared = *shared_;
  const uint32_t last_run = shared.run.load(std::memory_order_relaxed);
  const uint32_t number = ((last_run & ~(kWorkersLimit - 1)) + kWorkersLimit) | workers;
  shared.function = function;
  shared.task = task;
  // Task 0 is taken at once where this thread keeps it.
  const uint32_t taken = first_here ? 1 : 0;
  shared.left.store(count - taken, std::memory_order_relaxed);
  shared.tasks.store(uint64_t{number} << 32 | uint64_t{count} << 16 | taken,
                     std::memory_order_release);
  shared.run.store(number, std::memory_order_seq_cst);
  for (uint32_t worker = 1; worker < workers && worker <= shared.made; ++worker)
    shared.Wake(worker);
  // The threads that the run lacks are made now, each taking tasks as soon as it runs, and only
  // while tasks are left that no one has taken: a run of short tasks makes none that it does not
  // need. (Made before the run was set up, none of them could start a task before the last one
  // was made.)
  while (shared.made + 1 < workers && shared.TasksLeft(number) && shared.MakeThread(last_run)) {
  }
  if (first_here) function(task, 0);
  shared.TakeTasks(number);
  uint32_t left = shared.left.load(std::memory_order_acquire);
  while (left != 0)
    left = shared.WaitForChange(0, shared.left, left, true);
  for (uint32_t i = count; i < all; ++i)
    function(task, i);
}

}  // namespace mes
