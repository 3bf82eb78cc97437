// The ring that a run carries from file to file, as each worker's coder is given it: a coder that
// holds the ring at a file's start (it coded the file before) keeps it, any other is given the
// run's ring, a folder's first file a zero one; the run's ring goes on only where workers share
// the run.
#include "frame/carried_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/coder.h"
#include "lib/stream/history_ring.h"

namespace mes {
namespace {

// Records each ring it is started from: the byte at the first write position, '0' for zero.
class RingCoder final : public Coder {
 public:
  std::string started;
  CodeResult Code(std::span<const uint8_t> /*in*/, std::span<uint8_t> /*out*/) override {
    return {};
  }
  void StartFrom(const HistoryRing& ring) override {
    const uint8_t first = ring[kFirstWritePosition];
    started += first == 0 ? '0' : static_cast<char>(first);
  }
};

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(CarriedRing, CoderThatCodedTheFileBeforeKeepsItsRingAndAnyOtherGetsTheRunsRing) {
  CarriedRing ring;
  RingCoder first, second;
  ring.Start(2);
  ring.StartFile(first, 0, 0, false);  // the program's coder starts the run with the run's ring
  ring.Extend(Bytes("a"));
  ring.StartFile(second, 1, 1, false);
  ring.Extend(Bytes("b"));
  ring.StartFile(second, 1, 2, false);  // it coded file 1
  ring.Extend(Bytes("c"));
  ring.StartFile(first, 0, 3, false);
  ring.Extend(Bytes("d"));
  ring.StartFile(second, 1, 4, true);  // a folder's first file
  ring.Extend(Bytes("e"));
  ring.StartFile(first, 0, 5, false);
  EXPECT_EQ(first.started, "ce");
  EXPECT_EQ(second.started, "a0");

  // On the program's thread alone its coder's ring is always the run's: nothing to give.
  RingCoder alone;
  ring.Start(1);
  for (size_t i = 0; i < 3; ++i) {
    ring.StartFile(alone, 0, i, false);
    ring.Extend(Bytes("x"));
  }
  ring.StartFile(alone, 0, 3, true);
  EXPECT_EQ(alone.started, "0");
}

TEST(CarriedRing, StreamDecodedAheadCountsOnlyWhereItsCoderHeldTheRingAtItsStart) {
  CarriedRing ring;
  RingCoder coder;
  ring.Start(2);
  struct Step {
    size_t file;
    bool folder_start;
    bool forget_after;  // its check refused the result
    bool from_its_ring;
  };
  for (const Step& step :
       {Step{3, true, false, true}, Step{4, false, false, true}, Step{6, false, false, false},
        Step{7, false, false, false}, Step{8, true, true, true}, Step{9, false, false, false}}) {
    ring.StartAhead(coder, 1, step.file, step.folder_start);
    EXPECT_EQ(ring.CodedFromItsRing(1, step.file), step.from_its_ring) << step.file;
    if (step.forget_after) ring.Forget(1);
  }
  EXPECT_EQ(coder.started, "00");  // the folders' first files, from a zero ring
}

}  // namespace
}  // namespace mes
