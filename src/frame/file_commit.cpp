// One file's turn: its "Processing " line and its output put in place once its input is known
// unchanged; in a listing, which takes every file through the same job without an output, its
// line of the listing.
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
  if (run_->FolderStart(i)) ring_.StartFolder();
  if (slot.redo != Redo::kNone && !(slot.failure && !slot.failure->after_line)) {
    RedoAtTurn(i, slot);
  }
  // A file decoded for the ring alone that fails leaves its failure to the files after it.
  if (slot.failure && !slot.failure->after_line && !slot.ring_only) {
    Fail(*slot.failure);
    return false;
  }
  const Carry carry = settings_.carry;
  if (slot.deferred) {
    // Coded from the ring that the files before it left, which are all in place now.
    ring_.StartFile(coder_, 0, i, run_->FolderStart(i));
    const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
    WriteResult(0, slot,
                coder_.Code(in, std::span<uint8_t>(slot.output_bytes, settings_.output_capacity)),
                true);
    // A packer's ring after a file read at its turn goes on from here.
    if (carry == Carry::kInputs) ring_.Extend(in);
  } else if (run_->FolderStart(i) && carry == Carry::kResults) {
    ring_.Restart();
  }
  // An unpacker's ring goes on with what this file gives, for the streams decoded again at their
  // turn (on the program's thread alone, its coder's ring is always the run's).
  if (!slot.failure && carry == Carry::kResults) {
    ring_.Extend(std::span<const uint8_t>(slot.output_bytes, slot.count));
  }
  if (slot.ring_only) {
    // Decoded for the ring alone: one that cannot be read or decoded leaves a ring that nobody
    // can vouch for, which fails the first file of its folder that reads it.
    if (slot.failure) ring_.Spoil(*slot.failure);
    slot.Drop();
    return true;
  }
  if (ring_.Spoiled() && !slot.failure &&
      !coder_.SelfContained(
          std::span<const uint8_t>(slot.input_bytes, static_cast<size_t>(slot.size)))) {
    slot.Drop();
    Fail(*ring_.Spoiled());
    return false;
  }
  if (listing_) return ListFile(slot);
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
  // Each file goes through the job of a run, in its order, on the program's thread (whose coder
  // may split a file on the pool), but makes no output: its turn is its line.
  listing_ = true;
  listed_ = Listed{};
  if (const int code = ProcessFiles(files, TakeWorkers(1)); code != 0) return code;
  if (!WriteLine(
          ListingTotals(listed_.packed, listed_.unpacked, files.Outputs(), listed_.reading_ring))) {
    return Fail(CheckSite::kProcessingLine, last_error_);
  }
  return 0;
}

bool BatchDriver::ListFile(Slot& slot) {
  slot.Drop();
  if (slot.failure) {
    Fail(*slot.failure);
    return false;
  }
  // The program's coder decoded it last (a listing runs on the program's thread): the decode
  // tells whether the stream copied from the ring, without a second pass over it.
  const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
  const bool self_contained = coder_.CodedSelfContained(in);
  listed_.packed += slot.size;
  listed_.unpacked += slot.count;
  listed_.reading_ring += self_contained ? 0 : 1;
  if (!WriteLine(ListingLine(slot.size, slot.count, self_contained, slot.input_path))) {
    Fail(CheckSite::kProcessingLine, last_error_);
    return false;
  }
  return true;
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
