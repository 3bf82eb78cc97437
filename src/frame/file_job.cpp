// One file's job up to its turn: its input opened and read whole, its temporary output made, the
// input coded from the ring at its start, the result checked and written; what the system
// refused ahead for want of room is done again at its turn.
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

void BatchDriver::Prepare(uint32_t worker, const RunList& files, size_t i, Slot& slot) {
  slot.Clear();
  // The turn of a tool whose coding carries a ring ends whatever happens, also for a file that
  // fails before its coding: the files after it wait for it.
  struct TurnEnded {
    Pipeline& pipeline;
    size_t file;
    bool carries;
    ~TurnEnded() {
      if (carries) pipeline.EndTurn(file);
    }
  } turn{*pipeline_, i, settings_.carry == Carry::kInputs};
  try {
    PrepareFile(worker, files, i, slot, false);
  } catch (const std::bad_alloc&) {
    slot.Drop();
    slot.out_of_memory = true;
  }
}

bool BatchDriver::Ahead(int error) const {
  // On the program's thread alone every file is prepared at its turn.
  return !forks_.empty() && error != 0 && platform_.OutOfRoom(error);
}

void BatchDriver::PrepareFile(uint32_t worker, const RunList& files, size_t i, Slot& slot,
                              bool at_turn) {
  const FileMatch file{
      .directory = files.Directory(i), .name = files.Name(i), .size = files.Size(i)};
  slot.ring_only = files.RingOnly(i);
  // A listing and a file decoded for the ring alone make no output.
  const bool writes = !slot.ring_only && !listing_;
  slot.input_path.assign(file.directory);
  slot.input_path += file.name;
  slot.output_path = writes ? OutputPath(file) : std::string();
  const std::span<uint8_t> into(slot.input_bytes, kFrameBufferSize);
  if (std::optional<FileFailure> failure =
          ReadInput(file, slot.input_path, into, slot.input, slot.size);
      failure) {
    if (!at_turn && Ahead(failure->error)) {
      // Tried again at its turn; a packer's ring after it is then known only there.
      slot.Drop();
      slot.redo = Redo::kRead;
      if (settings_.carry == Carry::kInputs) ring_.MarkGap();
      return;
    }
    return slot.Refuse(failure->site, std::move(failure->message), false);
  }
  if (listing_) {
    // A listing keeps no file open: each input is closed once it is read.
    if (const int error = slot.input->Close(); error != 0) {
      return slot.Refuse(CheckSite::kCloseInput, platform_.ErrorMessage(error), false);
    }
  }
  if (writes) {
    // A name that the listing of its directory did not hold needs no look: if anything has
    // taken it since, the commit finds it and looks then.
    slot.target = OutputTarget{};
    if (!search_.KnownAbsent(slot.output_path)) {
      if (const int error = platform_.ProbeOutput(slot.output_path, slot.target); error != 0) {
        return slot.Refuse(CheckSite::kCreateOutput, platform_.ErrorMessage(error), false);
      }
    }
    const FileFailure made = MakeOutput(slot);
    if (made.error != 0) {
      if (at_turn || !Ahead(made.error)) return slot.Refuse(made.site, made.message, false);
      slot.redo = Redo::kWrite;
    }
  }
  if (at_turn) {
    // Coded by the finish, from the ring that the files before it left.
    slot.deferred = true;
    return;
  }
  CodeResult result;
  if (!CodeInput(worker, i, slot, result)) return slot.Drop();
  if (!slot.deferred) WriteResult(worker, slot, result, false);
}

FileFailure BatchDriver::MakeOutput(Slot& slot) {
  const std::string directory(DirectoryPart(platform_, slot.output_path));
  RemoveLeftoversOnce(directory);
  HiddenNames names(directory, process_, temporary_counter_);
  const int error = platform_.CreateOutput(directory, slot.target, names, slot.output);
  if (error == 0) return FileFailure{};
  slot.output.reset();
  return FileFailure{
      .site = CheckSite::kCreateOutput, .message = platform_.ErrorMessage(error), .error = error};
}

void BatchDriver::WriteResult(uint32_t worker, Slot& slot, const CodeResult& result, bool at_turn) {
  slot.count = result.count;
  const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
  if (result.overflow || result.count > settings_.output_capacity) {
    return slot.Refuse(CheckSite::kOutputTooLarge, OversizeMessage(slot.input_path), true);
  }
  if (slot.ring_only || listing_) return;
  const std::span<const uint8_t> out(slot.output_bytes, result.count);
  if (!coders_[worker]->Verify(in, out)) {
    ring_.Forget(worker);
    return slot.Refuse(CheckSite::kVerifyOutput,
                       slot.input_path + " does not unpack to its script: internal error.", true);
  }
  // An output that could not be made ahead of its turn is made and written at its turn.
  if (slot.output == nullptr) return;
  if (const int error = slot.output->Write(out); error != 0) {
    if (at_turn || !Ahead(error)) {
      return slot.Refuse(CheckSite::kWriteOutput, platform_.ErrorMessage(error), true);
    }
    slot.output.reset();
    slot.redo = Redo::kWrite;
  }
}

bool BatchDriver::CodeInput(uint32_t worker, size_t i, Slot& slot, CodeResult& result) {
  Coder& coder = *coders_[worker];
  const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
  const std::span<uint8_t> out(slot.output_bytes, settings_.output_capacity);
  Pipeline& pipeline = *pipeline_;
  const bool folder_start = run_->FolderStart(i);
  switch (settings_.carry) {
    case Carry::kNothing:
      result = coder.Code(in, out);
      return true;
    case Carry::kInputs:
      // The ring after this file is its own last bytes over the ring before it; on the program's
      // thread alone its coder's ring is always that one.
      if (!pipeline.TakeTurn(i)) return false;
      if (ring_.Gap()) {
        // A file before it is read only at its turn: this one is coded at its own.
        slot.deferred = true;
        pipeline.PassTurn(i);
        return true;
      }
      ring_.StartFile(coder, worker, i, folder_start);
      ring_.Extend(in);
      pipeline.PassTurn(i);
      result = coder.Code(in, out);
      return true;
    case Carry::kResults:
      // A folder's first file starts from a zero ring; a coder that coded the file before from
      // the run's ring has the ring of this one.
      ring_.StartAhead(coder, worker, i, folder_start);
      result = coder.Code(in, out);
      if (!ring_.CodedFromItsRing(worker, i)) {
        // A stream that copies only its own bytes came out as from any ring; one that copied
        // from the ring is coded again at its turn, on the program's thread.
        slot.deferred = !coder.CodedSelfContained(in);
      }
      return true;
  }
  return true;
}

bool BatchDriver::RedoAtTurn(size_t i, Slot& slot) {
  // The files after it give their room back: their temporary outputs go, to be made again at
  // their turns, so that this file has what it would have had in a run of one file at a time.
  const size_t taken = pipeline_->Hold();
  const size_t in_flight = slots_.size();
  for (size_t j = i + 1; j < taken; ++j) {
    Slot& later = slots_[j % in_flight];
    if (later.output == nullptr) continue;
    later.output.reset();
    if (later.redo == Redo::kNone) later.redo = Redo::kWrite;
  }
  const Redo redo = slot.redo;
  slot.redo = Redo::kNone;
  if (redo == Redo::kRead) {
    slot.Clear();
    PrepareFile(0, *run_, i, slot, true);
  } else if (!slot.failure) {
    if (const FileFailure made = MakeOutput(slot); made.error != 0) {
      slot.Refuse(made.site, made.message, false);
    } else if (!slot.deferred) {
      const std::span<const uint8_t> out(slot.output_bytes, slot.count);
      if (const int error = slot.output->Write(out); error != 0) {
        slot.Refuse(CheckSite::kWriteOutput, platform_.ErrorMessage(error), true);
      }
    }
  }
  pipeline_->Resume();
  return true;
}

std::optional<FileFailure> BatchDriver::ReadInput(const FileMatch& file, const std::string& path,
                                                  std::span<uint8_t> into,
                                                  std::unique_ptr<Input>& input, uint64_t& size) {
  // The listing's size may be out of date: what counts is the length of the open file. A file
  // that shrank since the listing is refused as a short read; one that grew is taken whole.
  const auto failure = [](CheckSite site, std::string message, int error = 0) {
    return FileFailure{.site = site, .message = std::move(message), .error = error};
  };
  EntryKind kind = EntryKind::kUnknown;
  size = 0;
  if (const int error = platform_.OpenInput(path, input, kind, size); error != 0) {
    return failure(CheckSite::kOpenInput, platform_.ErrorMessage(error), error);
  }
  if (kind != EntryKind::kRegular || input == nullptr) {
    return failure(CheckSite::kOpenInput, platform_.ErrorMessage(kNotRegularFile));
  }
  if (size < file.size) return failure(CheckSite::kReadInput, platform_.ErrorMessage(kShortRead));
  if (size > settings_.input_capacity) {
    return failure(CheckSite::kInputTooLarge,
                   path + " is " + std::to_string(size) + " bytes, more than the " +
                       std::to_string(settings_.input_capacity) + " that fit.");
  }
  if (const int error = ReadWhole(*input, into.first(static_cast<size_t>(size))); error != 0) {
    return failure(CheckSite::kReadInput, InputMessage(path, error), error);
  }
  return std::nullopt;
}

}  // namespace mes
