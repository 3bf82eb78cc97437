// One file's turn: its "Processing " line and its output put in place once its input is known
// unchanged; a listing reads and codes every file as a run does and writes one line each.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "frame/batch_driver.h"
#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/file_transfer.h"
#include "frame/folder_arguments.h"
#include "frame/listing_table.h"
#include "frame/run_list.h"

namespace mes {

bool BatchDriver::Finish(size_t i, Slot& slot) {
  if (run_->FolderStart(i)) ring_failure_.reset();
  if (slot.redo != Redo::kNone && !(slot.failure && !slot.failure->after_line)) {
    RedoAtTurn(i, slot);
  }
  if (slot.failure && !slot.failure->after_line) {
    Fail(*slot.failure);
    return false;
  }
  const Carry carry = settings_.carry;
  if (slot.deferred) {
    // Coded from the ring that the files before it left, which are all in place now.
    StartAtTurn(i);
    const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
    WriteResult(0, slot,
                coder_.Code(in, std::span<uint8_t>(slot.output_bytes, settings_.output_capacity)),
                true);
    // A packer's ring after a file read at its turn goes on from here.
    if (carry == Carry::kInputs && !forks_.empty()) StoreProduced(ring_, in);
  } else if (run_->FolderStart(i) && carry == Carry::kResults) {
    ring_ = HistoryRing{};
  }
  // An unpacker's ring goes on with what this file gives, for the streams decoded again at their
  // turn (on the program's thread alone, its coder's ring is always the run's).
  if (!slot.failure && carry == Carry::kResults && !forks_.empty()) {
    StoreProduced(ring_, std::span<const uint8_t>(slot.output_bytes, slot.count));
  }
  if (slot.ring_only) {
    // Decoded for the ring alone: one that cannot be read or decoded leaves a ring that nobody
    // can vouch for, which fails the first file of its folder that reads it.
    if (slot.failure) ring_failure_ = *slot.failure;
    slot.Drop();
    return true;
  }
  if (ring_failure_ && !slot.failure &&
      !coder_.SelfContained(
          std::span<const uint8_t>(slot.input_bytes, static_cast<size_t>(slot.size)))) {
    slot.Drop();
    Fail(*ring_failure_);
    return false;
  }
  last_line_site_ = CheckSite::kProcessingLine;
  if (!WriteLine("Processing " + slot.output_path)) {
    slot.Drop();
    Fail(CheckSite::kProcessingLine, last_error_);
    return false;
  }
  if (slot.failure) {
    Fail(*slot.failure);
    return false;
  }
  int close_error = 0;
  if (const int error =
          Commit(*slot.input, slot.size, *slot.output, slot.output_path, slot.target, close_error);
      error != 0) {
    slot.Drop();
    Fail(CheckSite::kCommitOutput, InputMessage(slot.input_path, error));
    return false;
  }
  slot.Drop();
  if (close_error != 0) {
    Fail(CheckSite::kCloseInput, platform_.ErrorMessage(close_error));
    return false;
  }
  return true;
}

void BatchDriver::RemoveLeftoversOnce(const std::string& directory) {
  const std::lock_guard<std::mutex> lock(swept_mutex_);
  if (!swept_.insert(directory).second) return;
  // One folder written several ways (d/, ./d/, d//) is looked at once.
  DirectoryIdentity identity;
  if (platform_.IdentifyDirectory(directory, identity) == 0 &&
      !swept_folders_.insert(identity).second) {
    return;
  }
  RemoveLeftovers(platform_, directory);
}

int BatchDriver::ListFiles(const RunList& files) {
  last_line_site_ = CheckSite::kProcessingLine;
  if (!WriteLine(ListingHeader())) return Fail(CheckSite::kProcessingLine, last_error_);
  uint64_t packed = 0, unpacked = 0, reading_ring = 0;
  // A file decoded for the ring alone that failed: it fails the next file of its folder that
  // reads the ring.
  std::optional<Failure> ring_failure;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileMatch file{
        .directory = files.Directory(i), .name = files.Name(i), .size = files.Size(i)};
    const std::string input_path = std::string(file.directory) + std::string(file.name);
    std::unique_ptr<Input> input;
    uint64_t size = 0;
    std::optional<Failure> failure = ReadInput(file, input_path, buffers_.input, input, size);
    if (!failure) {
      if (const int error = input->Close(); error != 0) {
        failure = Failure{.site = CheckSite::kCloseInput, .message = platform_.ErrorMessage(error)};
      }
    }
    if (failure && files.RingOnly(i)) {
      ring_failure = std::move(failure);
      continue;
    }
    if (failure) return Fail(*failure);
    // Each folder from a zero ring, as a run takes it.
    if (files.FolderStart(i)) {
      coder_.StartFrom(HistoryRing{});
      ring_failure.reset();
    }
    const std::span<const uint8_t> in(buffers_.input.data(), static_cast<size_t>(size));
    const CodeResult result =
        coder_.Code(in, std::span<uint8_t>(buffers_.output.data(), settings_.output_capacity));
    const bool too_large = result.overflow || result.count > settings_.output_capacity;
    // A file decoded for the ring alone has no line of its own.
    if (files.RingOnly(i)) {
      if (too_large) {
        ring_failure =
            Failure{.site = CheckSite::kOutputTooLarge, .message = OversizeMessage(input_path)};
      }
      continue;
    }
    if (too_large) return Fail(CheckSite::kOutputTooLarge, OversizeMessage(input_path));
    const bool self_contained = coder_.SelfContained(in);
    if (ring_failure && !self_contained) return Fail(*ring_failure);
    packed += size;
    unpacked += result.count;
    reading_ring += self_contained ? 0 : 1;
    if (!WriteLine(ListingLine(size, result.count, self_contained, input_path))) {
      return Fail(CheckSite::kProcessingLine, last_error_);
    }
  }
  if (!WriteLine(ListingTotals(packed, unpacked, files.Outputs(), reading_ring))) {
    return Fail(CheckSite::kProcessingLine, last_error_);
  }
  return 0;
}

std::string BatchDriver::OutputPath(const FileMatch& file) const {
  std::string path(to_output_directory_ ? std::string_view(output_directory_) : file.directory);
  path += OutputName(file.name, settings_.output_extension);
  return path;
}

int BatchDriver::Commit(Input& input, uint64_t size, Output& output, const std::string& path,
                        const OutputTarget& target, int& close_error) {
  if (const int error = CheckUnchanged(input, size); error != 0) return error;
  close_error = input.Close();
  HiddenNames names(DirectoryPart(platform_, path), process_, temporary_counter_);
  const int error = output.Place(path, target.exists ? &target : nullptr, names);
  if (error != kNameTaken) return error;
  // Something has taken the name since it was looked at: it is looked at as any existing output
  // is, and replaced only where that one would be.
  OutputTarget found;
  if (const int probe_error = platform_.ProbeOutput(path, found); probe_error != 0) {
    return probe_error;
  }
  found.exists = true;
  return output.Place(path, &found, names);
}

std::string BatchDriver::OversizeMessage(const std::string& input_path) const {
  return input_path + " " + std::string(settings_.coder_verb) + " to more than the " +
         std::to_string(settings_.output_capacity) + " bytes that fit.";
}

std::string BatchDriver::InputMessage(const std::string& input_path, int error) const {
  if (error == kInputChanged) return input_path + " changed size while it was read.";
  return platform_.ErrorMessage(error);
}

}  // namespace mes
