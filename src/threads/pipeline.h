// Pipeline: the files of a run prepared on every processor, finished one by one in list order.
//
// A run's list is known before its first file is touched, and most of what a file takes (reading
// it, coding it, checking the result, writing it to a temporary output) depends on nothing that
// the files before it do. So the files flow through two steps:
//
//   prepare(worker, file, slot)  on any thread: read, code, check, write to a temporary output;
//   finish(file, slot)           on the calling thread, in list order: everything that can be
//                                seen (the console line, the output put in place, the report).
//
// The workers take the files in list order, at most `in_flight` files beyond the last one finished,
// so memory stays flat whatever the length of the list; a file's slot (file mod in_flight) holds
// what its preparation made until it is finished. The calling thread finishes the files in turn
// and, while the next one is not ready, prepares files itself. Once finish refuses a file (it
// failed), no file after it is finished and no more are prepared; Run returns when every
// preparation under way has returned, and the caller drops what the slots hold.
//
// Two things order the preparations themselves:
//  - A file marked `ordered` (its input or its output may be what an earlier file writes) is
//    prepared by the calling thread only when every file before it is finished.
//  - The turn: a file may carry something from the files before it (the ring that a run leaves
//    from file to file). TakeTurn(file) waits until every file before it has passed its turn, so
//    the step that reads or updates what is carried runs in list order; PassTurn hands it on.
//    Every prepare must end its turn (EndTurn), also when it fails.
// Only earlier files are ever waited for, so the earliest file that is not prepared always moves.
//
// The workers are those of one run of the run's WorkerPool, the calling thread worker 0; with one
// processor there are no others, and the calling thread prepares and finishes each file in turn.
// Waiting threads sleep on condition variables: none spins while the program's thread waits for the
// disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "threads/worker_pool.h"

namespace mes {

class Pipeline {
 public:
  // A pipeline over `count` files, `ordered` (empty, or one flag per file) as above, with at
  // most `in_flight` files in flight.
  Pipeline(size_t count, std::span<const uint8_t> ordered, uint32_t in_flight);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  uint32_t in_flight() const { return in_flight_; }

  // Prepares and finishes every file as above on `workers` workers of `pool` (worker 0 the
  // calling thread, which also finishes; 1: no other thread). prepare(uint32_t worker, size_t
  // file, uint32_t slot) and finish(size_t file, uint32_t slot) -> bool must not throw. Returns
  // false when a finish refused its file.
  template <typename Prepare, typename Finish>
  bool Run(WorkerPool& pool, uint32_t workers, Prepare& prepare, Finish& finish) {
    Steps<Prepare, Finish> steps{this, &prepare, &finish};
    pool.RunFirstHere(workers, steps);
    return !refused_;
  }

  // For a prepare: waits until every file before `file` has passed its turn. False when the run
  // is over (a file before it was refused): the file will not be finished, and need not be coded.
  bool TakeTurn(size_t file);
  // Hands the turn from `file` to the next file.
  void PassTurn(size_t file);
  // Ends the turn of `file` whether it was taken or not: waits for it and passes it, unless it
  // has been passed already or the run is over.
  void EndTurn(size_t file);

  // For a finish: no more files are taken until Resume, and once the preparations under way have
  // returned, the finish may look at the slot of every file it was handed (those after its own
  // up to the returned count, the files taken), which no other thread touches until Resume.
  size_t Hold();
  void Resume();

 private:
  template <typename Prepare, typename Finish>
  struct Steps {
    Pipeline* pipeline;
    Prepare* prepare;
    Finish* finish;
    void operator()(uint32_t worker) {
      if (worker == 0) {
        pipeline->Finishing(*this);
      } else {
        pipeline->Working(worker, *this);
      }
    }
    void PrepareFile(uint32_t worker, size_t file) {
      (*prepare)(worker, file, static_cast<uint32_t>(file % pipeline->in_flight_));
    }
    bool FinishFile(size_t file) {
      return (*finish)(file, static_cast<uint32_t>(file % pipeline->in_flight_));
    }
  };

  // The next file that a worker may prepare, taken under the lock, or false when there is none
  // now; `done` tells that none will come.
  bool Take(bool calling_thread, size_t& file, bool& done);
  void Prepared(size_t file);

  template <typename StepsType>
  void Working(uint32_t worker, StepsType& steps) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      size_t file = 0;
      bool done = false;
      if (Take(false, file, done)) {
        lock.unlock();
        steps.PrepareFile(worker, file);
        lock.lock();
        Prepared(file);
        continue;
      }
      if (done) return;
      work_.wait(lock);
    }
  }

  template <typename StepsType>
  void Finishing(StepsType& steps) {
    for (size_t next = 0; next < count_; ++next) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ready_[next % in_flight_]) {
          size_t file = 0;
          bool done = false;
          if (Take(true, file, done)) {
            lock.unlock();
            steps.PrepareFile(0, file);
            lock.lock();
            Prepared(file);
            continue;
          }
          ready_changed_.wait(lock);
        }
      }
      const bool finished = steps.FinishFile(next);
      std::lock_guard<std::mutex> lock(mutex_);
      ready_[next % in_flight_] = false;
      finished_ = next + 1;
      if (!finished) {
        refused_ = true;
        over_ = true;
      }
      if (!finished) {
        // Every wait ends: for a slot, for a turn.
        work_.notify_all();
        for (std::condition_variable& turn : turn_changed_)
          turn.notify_all();
        return;
      }
      // One slot came free: one more file may be taken.
      work_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    work_.notify_all();
  }

  const size_t count_;
  std::span<const uint8_t> ordered_;
  const uint32_t in_flight_;
  std::mutex mutex_;
  std::condition_variable work_;           // workers: a slot came free, the turn moved, the end
  std::condition_variable ready_changed_;  // the calling thread: a file is prepared
  std::vector<std::condition_variable> turn_changed_;  // per slot: its file's turn came
  size_t taken_ = 0;                                   // files handed to a prepare
  size_t under_way_ = 0;                               // preparations that have not returned
  bool held_ = false;                                  // no file is taken until Resume
  size_t finished_ = 0;                                // files finished
  size_t turn_ = 0;                                    // the file whose turn it is
  bool over_ = false;                                  // no file will be finished any more
  bool refused_ = false;
  std::vector<uint8_t> ready_;  // per slot: its file is prepared
};

}  // namespace mes
