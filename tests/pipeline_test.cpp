// The pipeline alone, over files that are only numbers: preparations at random speeds on several
// threads, and what a run relies on: finishes in list order, each after its preparation, never
// more files in flight than allowed, files marked ordered prepared only once every file before them
// is finished, turns in list order, and a refused file that ends the run. Run under ThreadSanitizer
// too (make check-thread).
#include "threads/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "threads/worker_pool.h"

namespace mes {
namespace {

// A small, thread-safe source of random waits.
uint32_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

struct Trace {
  explicit Trace(size_t count, uint32_t in_flight)
      : slot_file(in_flight, SIZE_MAX), prepared(count, 0), finished(count, 0) {}
  std::mutex mutex;
  std::vector<size_t> slot_file;  // per slot: the file whose preparation it holds
  std::vector<int> prepared;      // per file: how often it was prepared
  std::vector<int> finished;
  std::atomic<size_t> finished_count{0};
  std::atomic<size_t> most_ahead{0};  // the farthest a preparation was past the finished files
  size_t chain = 0;                   // advanced only under the turn
  std::vector<std::string> faults;
};

struct Outcome {
  bool completed = false;
  std::vector<int> prepared, finished;
  size_t most_ahead = 0;
  std::vector<std::string> faults;
};

// `wait_first`: the first finish waits (up to two seconds) until four files are prepared, which
// only other threads can do meanwhile.
Outcome RunPipeline(size_t count, uint32_t workers, uint32_t in_flight,
                    const std::vector<uint8_t>& marks, bool turns, size_t refused, uint64_t seed,
                    bool wait_first = false) {
  Pipeline pipeline(count, marks, in_flight);
  Trace trace(count, in_flight);
  const auto fault = [&](std::string text) {
    const std::lock_guard<std::mutex> lock(trace.mutex);
    trace.faults.push_back(std::move(text));
  };
  auto prepare = [&](uint32_t worker, size_t file, uint32_t slot) {
    const size_t done = trace.finished_count.load();
    if (file >= done + in_flight)
      fault("file " + std::to_string(file) + " beyond the files in flight");
    size_t ahead = trace.most_ahead.load();
    while (file - std::min(file, done) > ahead &&
           !trace.most_ahead.compare_exchange_weak(ahead, file - std::min(file, done))) {
    }
    if (!marks.empty() && marks[file] && (worker != 0 || done != file)) {
      fault("ordered file " + std::to_string(file) + " prepared early");
    }
    {
      const std::lock_guard<std::mutex> lock(trace.mutex);
      trace.slot_file[slot] = file;
      ++trace.prepared[file];
    }
    std::this_thread::sleep_for(std::chrono::microseconds(Mix(seed + file) % 300));
    if (turns && pipeline.TakeTurn(file)) {
      // Only the turn's holder touches the chain.
      if (trace.chain != file) fault("turn of " + std::to_string(file) + " out of order");
      trace.chain = file + 1;
      // Every fourth file ends its turn without passing it itself.
      if (file % 4 != 0) pipeline.PassTurn(file);
    }
    if (turns) pipeline.EndTurn(file);
  };
  auto finish = [&](size_t file, uint32_t slot) {
    if (file != trace.finished_count.load()) fault("finished out of order");
    {
      const std::lock_guard<std::mutex> lock(trace.mutex);
      if (trace.slot_file[slot] != file || trace.prepared[file] != 1) {
        fault("file " + std::to_string(file) + " finished before it was prepared");
      }
      ++trace.finished[file];
    }
    if (Mix(seed ^ file) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (int waited = 0; wait_first && file == 0 && waited < 2000; ++waited) {
      {
        const std::lock_guard<std::mutex> lock(trace.mutex);
        if (std::count(trace.prepared.begin(), trace.prepared.end(), 1) >= 4) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (file == refused) return false;
    trace.finished_count.store(file + 1);
    return true;
  };
  WorkerPool pool(workers);
  Outcome outcome;
  outcome.completed = pipeline.Run(pool, workers, prepare, finish);
  outcome.prepared = trace.prepared;
  outcome.finished = trace.finished;
  outcome.most_ahead = trace.most_ahead.load();
  outcome.faults = trace.faults;
  return outcome;
}

TEST(Pipeline, FinishesEveryFileInOrderAfterItsPreparation) {
  struct Case {
    const char* what;
    size_t count;
    uint32_t workers, in_flight;
    bool turns;
  };
  for (const Case& c :
       {Case{"one thread", 200, 1, 1, true}, Case{"two", 400, 2, 8, false},
        Case{"many, turns", 600, 8, 32, true}, Case{"one file in flight", 100, 4, 1, true},
        Case{"more threads than files", 3, 8, 16, true}, Case{"no file", 0, 4, 4, true}}) {
    SCOPED_TRACE(c.what);
    const Outcome outcome =
        RunPipeline(c.count, c.workers, c.in_flight, {}, c.turns, SIZE_MAX, c.count);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.faults, std::vector<std::string>{});
    EXPECT_EQ(outcome.prepared, std::vector<int>(c.count, 1));
    EXPECT_EQ(outcome.finished, std::vector<int>(c.count, 1));
  }
}

TEST(Pipeline, PreparesAheadOnSeveralThreadsNoFurtherThanTheFilesInFlight) {
  const Outcome outcome = RunPipeline(300, 4, 12, {}, false, SIZE_MAX, 7, true);
  EXPECT_EQ(outcome.faults, std::vector<std::string>{});
  EXPECT_GE(outcome.most_ahead, 3u);
  EXPECT_LT(outcome.most_ahead, 12u);
}

TEST(Pipeline, OrderedFilesWaitForEveryFileBeforeThem) {
  std::vector<uint8_t> marks(300, 0);
  for (size_t i = 5; i < marks.size(); i += 17)
    marks[i] = 1;
  marks[0] = marks[1] = 1;
  const Outcome outcome = RunPipeline(marks.size(), 6, 16, marks, true, SIZE_MAX, 3);
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.faults, std::vector<std::string>{});
  EXPECT_EQ(outcome.finished, std::vector<int>(marks.size(), 1));
}

// A refused file ends the run: nothing after it is finished, nothing past the files in flight is
// prepared, and Run comes back (no thread waits for ever on a turn).
TEST(Pipeline, RefusedFileEndsTheRunAtItsTurn) {
  for (const bool turns : {false, true}) {
    for (const size_t refused : {size_t{0}, size_t{57}, size_t{199}}) {
      SCOPED_TRACE(std::to_string(refused) + (turns ? " with turns" : ""));
      const Outcome outcome = RunPipeline(200, 5, 10, {}, turns, refused, refused + 1);
      EXPECT_FALSE(outcome.completed);
      EXPECT_EQ(outcome.faults, std::vector<std::string>{});
      for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(outcome.finished[i], i <= refused ? 1 : 0) << i;
        EXPECT_LE(outcome.prepared[i], 1) << i;
        if (i <= refused) {
          EXPECT_EQ(outcome.prepared[i], 1) << i;
        }
        if (i >= refused + 10) {
          EXPECT_EQ(outcome.prepared[i], 0) << i;
        }
      }
    }
  }
}

// A finish that holds the pipeline sees no preparation under way and none starting until it
// resumes, and learns how many files were taken: it may then look at their slots. Turns that the
// files taken wait for still come, so a hold never waits for ever.
TEST(Pipeline, HoldStopsEveryPreparationUntilTheFinishResumes) {
  constexpr size_t kCount = 400;
  constexpr uint32_t kInFlight = 12;
  Pipeline pipeline(kCount, {}, kInFlight);
  std::atomic<int> under_way{0};
  std::atomic<bool> holding{false};
  std::mutex mutex;
  std::vector<std::string> faults;
  const auto fault = [&](std::string text) {
    const std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(std::move(text));
  };
  auto prepare = [&](uint32_t, size_t file, uint32_t) {
    ++under_way;
    if (holding.load()) fault("file " + std::to_string(file) + " prepared during a hold");
    std::this_thread::sleep_for(std::chrono::microseconds(Mix(file) % 200));
    if (pipeline.TakeTurn(file)) pipeline.PassTurn(file);
    pipeline.EndTurn(file);
    --under_way;
  };
  size_t holds = 0;
  auto finish = [&](size_t file, uint32_t) {
    if (file % 5 != 0) return true;
    const size_t taken = pipeline.Hold();
    holding = true;
    ++holds;
    if (under_way.load() != 0)
      fault("a preparation under way during the hold of " + std::to_string(file));
    if (taken <= file || taken > file + kInFlight) fault("taken " + std::to_string(taken));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    holding = false;
    pipeline.Resume();
    return true;
  };
  WorkerPool pool(6);
  EXPECT_TRUE(pipeline.Run(pool, 6, prepare, finish));
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(holds, kCount / 5);
}

}  // namespace
}  // namespace mes
