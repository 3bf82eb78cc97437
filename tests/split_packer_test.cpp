// The split packers of both generations against their PackBuffer: the same MES bytes and the same
// ring after every file, whatever the number of pieces and the order in which the pieces run. The
// first generation's streams copy what earlier files left in the ring, so its cases run as one
// run in which both packers' rings must stay in step.
//
// The inputs aim at the joints between pieces: parses that meet again at once (text), ones that
// never meet within a piece's margin (long runs and repeats coded by 17-byte matches in another
// phase, so that the packer parses on by itself), pieces swallowed whole by the piece before, and
// sizes just around the cuts. The pieces run one after another on this thread, last piece first,
// so a piece that read what another had not yet written would be caught; the worker pool's
// threads run them at once in the last cases.
#include "lib/first_generation/split_packer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/pack_buffer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_match_finder.h"
#include "lib/second_generation/split_packer.h"
#include "support/inputs.h"
#include "support/same_split.h"
#include "threads/worker_pool.h"

namespace mes::second_generation {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::AppendCopy;
using mes::testing::AppendRandom;
using mes::testing::BackwardRunner;
using mes::testing::ByteAndPairRuns;
using mes::testing::DriftingPeriod;
using mes::testing::EnglishLikeText;
using mes::testing::LiteralsOnly;
using mes::testing::RandomBytes;
using mes::testing::RepeatedPattern;
using mes::testing::Rng;
using mes::testing::ScriptLikeBinary;

struct Packed {
  Bytes bytes;
  CodeResult result;
  HistoryRing ring;
};

// The packers keep their state across all cases, as over the files of a run.
struct Packers {
  std::unique_ptr<PackerState> state = std::make_unique<PackerState>();
  std::unique_ptr<FastMatchFinder> finder = std::make_unique<FastMatchFinder>();
  std::unique_ptr<PackerState> split_state = std::make_unique<PackerState>();
  std::unique_ptr<SplitPackerState> split = std::make_unique<SplitPackerState>();

  Packed Whole(const Bytes& in, size_t room) {
    Packed packed;
    packed.bytes.resize(room);
    packed.result = PackBuffer(*state, *finder, in, packed.bytes);
    packed.bytes.resize(packed.result.count);
    packed.ring = state->ring;
    return packed;
  }

  template <typename Runner>
  Packed Split(const Bytes& in, size_t room, Runner& runner, uint32_t pieces) {
    Packed packed;
    packed.bytes.resize(room);
    runner.Limit(pieces);
    packed.result = PackSplit(*split_state, *split, runner, in, packed.bytes);
    packed.bytes.resize(packed.result.count);
    packed.ring = split_state->ring;
    return packed;
  }
};

Packers& Shared() {
  static Packers packers;
  return packers;
}

// Packs `in` whole and split in each of `piece_counts` pieces, with `room` bytes of output (the
// largest stream's size by default), and requires the same result each time.
template <typename Runner>
void ExpectSameAsWhole(const Bytes& in, const std::string& what, Runner& runner,
                       std::initializer_list<uint32_t> piece_counts, size_t room = 0) {
  SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes");
  if (room == 0) room = MaxPackedSize(in.size());
  const Packed whole = Shared().Whole(in, room);
  for (const uint32_t pieces : piece_counts) {
    SCOPED_TRACE(std::to_string(pieces) + " pieces");
    const Packed split = Shared().Split(in, room, runner, pieces);
    ASSERT_EQ(split.result.overflow, whole.result.overflow);
    ASSERT_EQ(split.result.count, whole.result.count);
    ASSERT_EQ(split.bytes, whole.bytes);
    ASSERT_EQ(split.ring.bytes, whole.ring.bytes);
  }
}

// `unit` repeated, with a different byte every `every` bytes: matches of 17 bytes that run in
// one phase from the front and in another from a cut.
Bytes LongRepeats(size_t n, const Bytes& unit, size_t every, uint32_t seed) {
  Rng rng(seed);
  Bytes out;
  while (out.size() < n) {
    out.push_back(unit[out.size() % unit.size()]);
    if (out.size() % every == 0) out.back() = static_cast<uint8_t>(rng.Below(256));
  }
  return out;
}

struct Case {
  const char* name;
  Bytes bytes;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"text", EnglishLikeText(30000, 1)});
  cases.push_back({"script", ScriptLikeBinary(33000, 2)});
  cases.push_back({"largest text", EnglishLikeText(kScriptLimit, 3)});
  cases.push_back({"random", RandomBytes(20000, 4)});
  cases.push_back({"literals only", LiteralsOnly(16000, 5)});
  cases.push_back({"zeros", Bytes(40000, 0)});
  cases.push_back({"one byte, then zeros", [] {
                     Bytes b(25000, 0);
                     b[0] = 7;
                     return b;
                   }()});
  cases.push_back({"pair runs", ByteAndPairRuns(30000, 6, 3, 400)});
  cases.push_back({"period 17", LongRepeats(30000, RandomBytes(17, 7), 5000, 8)});
  cases.push_back({"period 34", LongRepeats(30000, RandomBytes(34, 9), 9000, 10)});
  cases.push_back({"period 4095", DriftingPeriod(30000, 4095, 11, 256)});
  cases.push_back({"period 4097", DriftingPeriod(30000, 4097, 12, 4)});
  cases.push_back({"repeated pattern", RepeatedPattern(30000, RandomBytes(300, 13), 14, 2, 4)});
  cases.push_back({"text, then zeros, then text", [] {
                     Bytes b = EnglishLikeText(9000, 15);
                     b.resize(30000, 0);
                     Rng rng(16);
                     AppendRandom(b, rng, 100, 256);
                     AppendCopy(b, 100, 9000);
                     return b;
                   }()});
  // Around the sizes where the file is first split, and where the cuts fall.
  for (const size_t n : {4097u, 4096u + 2 * 2048u - 1, 4096u + 2 * 2048u, 4096u + 2 * 2048u + 65,
                         4096u + 8 * 2048u + 63}) {
    cases.push_back({"text around a cut", EnglishLikeText(n, static_cast<uint32_t>(n))});
  }
  return cases;
}

TEST(SplitPacker, WritesTheBytesOfThePackerFromTheFront) {
  BackwardRunner runner;
  for (const Case& c : Cases())
    ExpectSameAsWhole(c.bytes, c.name, runner, {1, 2, 3, 5, 8, 12});
}

TEST(SplitPacker, AgreesWithTheReferenceScan) {
  // The split packer's own answers against the definition, on inputs small enough for the scan.
  BackwardRunner runner;
  auto state = std::make_unique<PackerState>();
  auto split = std::make_unique<SplitPackerState>();
  auto reference_state = std::make_unique<PackerState>();
  ReferenceMatchFinder reference;
  for (const Bytes& in : {EnglishLikeText(12000, 21), ByteAndPairRuns(12000, 22, 2, 60),
                          DriftingPeriod(12000, 4094, 23, 3)}) {
    Bytes want(MaxPackedSize(in.size()));
    want.resize(PackBuffer(*reference_state, reference, in, want).count);
    Bytes got(MaxPackedSize(in.size()));
    runner.Limit(4);
    got.resize(PackSplit(*state, *split, runner, in, got).count);
    EXPECT_EQ(got, want);
  }
}

TEST(SplitPacker, FlagsAStreamThatDoesNotFitAsThePackerDoes) {
  BackwardRunner runner;
  const Bytes in = RandomBytes(30000, 31);
  for (const size_t room :
       {size_t{100}, size_t{20000}, MaxPackedSize(in.size()) - 1, MaxPackedSize(in.size()) + 3}) {
    ExpectSameAsWhole(in, "random, room " + std::to_string(room), runner, {4, 8}, room);
  }
}

// The largest stream of a 100,000-byte file (112,502 bytes) does not fit a MES file, yet its
// stream nearly always does: the pieces still write it at once (where there are more than two of
// them), and where even the stream does not fit, the overflow is the packer's.
TEST(SplitPacker, WritesPieceByPieceWhereTheStreamFitsThoughTheLargestWouldNot) {
  BackwardRunner runner;
  const Bytes text = EnglishLikeText(100000, 32);
  ASSERT_GT(MaxPackedSize(text.size()), kPackedLimit);
  for (const uint32_t pieces : {2u, 3u, 12u}) {
    ExpectSameAsWhole(text, "text, room of a MES file", runner, {pieces}, kPackedLimit);
    EXPECT_EQ(Shared().split->links, pieces > 2 ? pieces : 0u) << pieces << " pieces";
  }
  const size_t stream = Shared().Whole(text, kPackedLimit).bytes.size();
  for (const size_t room : {stream, stream - 1}) {
    ExpectSameAsWhole(text, "text, room " + std::to_string(room), runner, {4}, room);
    EXPECT_EQ(Shared().split->links, room == stream ? 4u : 0u);
  }
}

TEST(SplitPacker, RunsItsPiecesOnThreads) {
  WorkerPool pool(WorkerPool::kMaxWorkers);
  for (const Case& c : Cases())
    ExpectSameAsWhole(c.bytes, c.name, pool, {2, 12});
}

// The first generation, every case as the next file of one run (its files hold at most 65535
// bytes), with the pieces in turn and on threads.
TEST(FirstGenerationSplitPacker, WritesTheBytesOfThePackerFromTheFront) {
  auto whole_state = std::make_unique<first_generation::PackerState>();
  auto whole_finder = std::make_unique<first_generation::FastMatchFinder>();
  auto state = std::make_unique<first_generation::PackerState>();
  auto finder = std::make_unique<first_generation::FastMatchFinder>();
  auto split = std::make_unique<first_generation::SplitPackerState>();
  BackwardRunner backward;
  WorkerPool pool(WorkerPool::kMaxWorkers);
  std::vector<Case> cases = Cases();
  cases.push_back({"the text again, against the ring it left", cases[0].bytes});
  cases.push_back({"short text", EnglishLikeText(5000, 41)});
  cases.push_back({"largest text", EnglishLikeText(kFirstGenerationLimit, 42)});
  cases.push_back({"largest random, too large packed", RandomBytes(kFirstGenerationLimit, 43)});
  uint32_t round = 0;
  for (const Case& c : cases) {
    if (c.bytes.size() > kFirstGenerationLimit) continue;
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const size_t room = std::min<size_t>(MaxPackedSize(c.bytes.size()), kFirstGenerationLimit);
    Bytes want(room);
    const CodeResult a = first_generation::PackBuffer(*whole_state, *whole_finder, c.bytes, want);
    want.resize(a.count);
    const uint32_t pieces = 2 + round % 11;
    Bytes got(room);
    const CodeResult b =
        round % 2 == 0
            ? (backward.Limit(pieces),
               first_generation::PackSplit(*state, *finder, *split, backward, c.bytes, got))
            : (pool.Limit(pieces),
               first_generation::PackSplit(*state, *finder, *split, pool, c.bytes, got));
    got.resize(b.count);
    ++round;
    ASSERT_EQ(b.overflow, a.overflow);
    ASSERT_EQ(got, want) << pieces << " pieces";
    ASSERT_EQ(state->ring.bytes, whole_state->ring.bytes) << pieces << " pieces";
  }
}

TEST(WorkerPool, RunsEveryTaskOnceAndReturnsWhenAllAreDone) {
  WorkerPool pool(WorkerPool::kMaxWorkers);
  ASSERT_EQ(pool.workers(), WorkerPool::kMaxWorkers);
  std::array<std::atomic<uint32_t>, WorkerPool::kMaxWorkers> calls{};
  uint32_t expected[WorkerPool::kMaxWorkers] = {};
  // Runs of every size in turn: a thread with no task in one run must still take its task in the
  // next.
  for (uint32_t round = 0; round < 2000; ++round) {
    const uint32_t tasks = 1 + (round * 5) % WorkerPool::kMaxWorkers;
    auto task = [&calls](uint32_t index) { calls[index].fetch_add(1, std::memory_order_relaxed); };
    pool.Run(tasks, task);
    for (uint32_t i = 0; i < tasks; ++i)
      ++expected[i];
    for (uint32_t i = 0; i < WorkerPool::kMaxWorkers; ++i)
      ASSERT_EQ(calls[i].load(), expected[i]) << "round " << round << ", task " << i;
  }
}

// A run of more tasks than the pool has runs every one of them, never more at once than the pool
// has workers (the rest on whichever worker is free).
TEST(WorkerPool, RunsEveryTaskButNoMoreAtOnceThanItHas) {
  std::array<std::atomic<uint32_t>, WorkerPool::kMaxWorkers> calls{};
  std::atomic<uint32_t> running{0};
  std::atomic<uint32_t> most{0};
  auto task = [&](uint32_t index) {
    const uint32_t now = running.fetch_add(1) + 1;
    uint32_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++calls[index];
    running.fetch_sub(1);
  };
  const auto expect_each_once = [&](uint32_t tasks) {
    for (uint32_t i = 0; i < WorkerPool::kMaxWorkers; ++i) {
      EXPECT_EQ(calls[i].exchange(0), i < tasks ? 1u : 0u) << "task " << i;
    }
  };
  WorkerPool pool(2);
  pool.Run(8, task);
  expect_each_once(8);
  EXPECT_LE(most.load(), 2u);
  EXPECT_EQ(WorkerPool(0).workers(), 1u);
  // Limited later (to the processors the run may use), also below the threads already started.
  WorkerPool limited(WorkerPool::kMaxWorkers);
  limited.Run(WorkerPool::kMaxWorkers, task);
  expect_each_once(WorkerPool::kMaxWorkers);
  limited.Limit(3);
  EXPECT_EQ(limited.workers(), 3u);
  most = 0;
  limited.Run(8, task);
  expect_each_once(8);
  EXPECT_LE(most.load(), 3u);
  limited.Limit(0);
  EXPECT_EQ(limited.workers(), 1u);
  most = 0;
  limited.Run(5, task);
  expect_each_once(5);
  EXPECT_EQ(most.load(), 1u);
  limited.Limit(100);
  EXPECT_EQ(limited.workers(), WorkerPool::kMaxWorkers);
  // Start tells how many of the workers asked for can run, not how many threads there are.
  EXPECT_LE(limited.Start(2), 2u);
  EXPECT_EQ(limited.Start(1), 1u);
}

// The tasks of a run are taken by whichever worker is free: while one worker is held up in task 0
// (the calling thread, where it keeps task 0), the others take all the rest (handed out in turn,
// they would wait for it, and this run would never end).
TEST(WorkerPool, TasksOfAHeldUpWorkerAreTakenByAFreeOne) {
  for (const bool first_here : {true, false}) {
    SCOPED_TRACE(first_here ? "task 0 on the calling thread" : "every task on any worker");
    for (const uint32_t workers : {2u, 5u}) {
      WorkerPool pool(workers);
      std::atomic<uint32_t> done{0};
      std::atomic<bool> waited_in_vain{false};
      const std::thread::id calling = std::this_thread::get_id();
      std::atomic<uint32_t> on_calling_thread{0};
      auto task = [&](uint32_t i) {
        if (i == 0) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (done.load() < 11 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          waited_in_vain = done.load() < 11;
          return;
        }
        if (std::this_thread::get_id() == calling) ++on_calling_thread;
        ++done;
      };
      if (first_here) {
        pool.RunFirstHere(12, task);
      } else {
        pool.Run(12, task);
      }
      EXPECT_FALSE(waited_in_vain) << workers << " workers";
      EXPECT_EQ(done.load(), 11u) << workers << " workers";
      if (first_here) {
        EXPECT_EQ(on_calling_thread.load(), 0u) << workers << " workers";
      }
    }
  }
}

// A pool goes while its threads are still being started and while they wake from a run: nothing
// is left behind that touches it (the sanitizers run this), and every run before is complete.
TEST(WorkerPool, GoesWhileItsThreadsAreStillStarting) {
  for (uint32_t round = 0; round < 200; ++round) {
    std::array<std::atomic<uint32_t>, WorkerPool::kMaxWorkers> calls{};
    auto task = [&calls](uint32_t i) { ++calls[i]; };
    {
      WorkerPool pool(WorkerPool::kMaxWorkers);
      pool.Run(1 + round % WorkerPool::kMaxWorkers, task);
      if (round % 3 == 0) pool.Run(WorkerPool::kMaxWorkers, task);
    }
    for (uint32_t i = 0; i < WorkerPool::kMaxWorkers; ++i) {
      const uint32_t want =
          (i <= round % WorkerPool::kMaxWorkers ? 1u : 0u) + (round % 3 == 0 ? 1u : 0u);
      ASSERT_EQ(calls[i].load(), want) << "round " << round << ", task " << i;
    }
  }
}

}  // namespace
}  // namespace mes::second_generation
