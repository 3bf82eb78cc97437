// CarriedRing: the ring that a run carries from file to file, for a tool whose coding leans on
// the files before it (ToolSettings::carry).
//
// Each worker's coder keeps the ring that its last file left, and the run knows, per worker, the
// file whose start that ring is (or that it is not known). The run's own ring is, for a packer
// (the inputs carry), the ring at the start of the file whose turn it is, and for an unpacker
// (the results carry), the ring after the files finished; it is kept only where several workers
// share the run: on the program's thread alone, its coder's ring is always the run's. A
// folder's first file starts from a zero ring.
//
// Two things end what the ring can tell: a packer's file whose input is read only at its turn
// (after it, every file is coded at its own turn: Gap), and a file of an unpacker decoded for the
// ring alone that failed (the first file of its folder after it that reads the ring fails with
// that report: Spoiled).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/coder.h"
#include "frame/failure_report.h"
#include "lib/stream/history_ring.h"

namespace mes {

class CarriedRing {
 public:
  // A run on `workers` workers; worker 0, the program's, starts with the run's ring at file 0.
  void Start(uint32_t workers);

  // Gives `coder`, the coder of `worker`, the ring at the start of file i where it does not hold
  // it already: a zero one at a folder's start (the run's ring is zero then too), else the run's.
  // The coder then holds the ring after file i.
  void StartFile(Coder& coder, uint32_t worker, size_t i, bool folder_start);
  // For a stream decoded ahead of its turn: a zero ring for a folder's first file, which the
  // coder then holds; else the coder starts from what it has.
  void StartAhead(Coder& coder, uint32_t worker, size_t i, bool folder_start);
  // After StartAhead and the coding of file i: whether the coder held the ring at its start. The
  // coder holds the ring after file i where it did, one that is not known where it did not.
  bool CodedFromItsRing(uint32_t worker, size_t i);
  // The coder of `worker` holds a ring that is not known (its check refused a result).
  void Forget(uint32_t worker) { at_[worker] = kNoFile; }

  // The run's ring goes on with `bytes`, those of the next file in list order; a zero ring at a
  // folder's start (Restart).
  void Extend(std::span<const uint8_t> bytes);
  void Restart() { ring_ = HistoryRing{}; }

  // A packer's file is read only at its turn: the ring after it is known only there.
  void MarkGap() { gap_ = true; }
  bool Gap() const { return gap_; }

  // A file decoded for the ring alone failed: the ring of its folder from there is spoiled.
  void Spoil(const FileFailure& failure) { spoiled_ = failure; }
  const std::optional<FileFailure>& Spoiled() const { return spoiled_; }
  void StartFolder() { spoiled_.reset(); }

 private:
  static constexpr size_t kNoFile = ~size_t{0};

  HistoryRing ring_;
  bool shared_ = false;     // several workers
  std::vector<size_t> at_;  // per worker: the file whose start its coder's ring holds
  std::atomic<bool> gap_{false};
  std::optional<FileFailure> spoiled_;
};

}  // namespace mes
