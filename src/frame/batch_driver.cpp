#include "frame/batch_driver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "frame/failure_report.h"
#include "frame/file_names.h"
#include "frame/file_transfer.h"
#include "frame/folder_arguments.h"
#include "frame/listing_table.h"
#include "frame/output_collision.h"

#ifndef MES_VERSION
#define MES_VERSION "0"
#endif

namespace mes {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Files in flight per thread of a pipelined run: enough that no thread waits for a slot while the
// program's thread puts outputs in place, few enough that memory stays flat (two buffers of
// kFrameBufferSize bytes a slot).
constexpr uint32_t kSlotsPerPart = 2;

// Address space kept back for the files' names and handles while a run takes threads, buffers and
// coders for as many processors as the memory holds.
constexpr size_t kRoomKept = size_t{4} << 20;

}  // namespace

BatchDriver::~BatchDriver() = default;

int BatchDriver::Run(std::span<const std::string_view> args) {
  const int code = RunCommand(args);
  KeepWindowOpen();
  return code;
}

void BatchDriver::KeepWindowOpen() {
  // A console window that was made for this program alone (a double-click, a drop, "Send to")
  // closes when it ends: it stays until Enter is pressed, so that its lines can be read. Never
  // when another program shares the console (a prompt, a script) or a stream is redirected.
  const ConsoleStreams console = platform_.Console();
  if (!console.input || !console.output || console.processes != 1) return;
  if (!WriteLine("Press Enter to close this window.") || platform_.FlushConsole() != 0) return;
  platform_.WaitForEnter();
}

int BatchDriver::RunCommand(std::span<const std::string_view> args) {
  const Arguments arguments = ParseArguments(args, settings_);
  switch (arguments.action) {
    case Arguments::Action::kHelp:
      return Usage() == 0 && platform_.FlushConsole() == 0 ? 0 : 1;
    case Arguments::Action::kVersion:
      return WriteLine(std::string(settings_.name) + " " + MES_VERSION) &&
                     platform_.FlushConsole() == 0
                 ? 0
                 : 1;
    case Arguments::Action::kUnknownOption:
    case Arguments::Action::kMissingValue:
      UnknownOption(arguments.unknown_option, arguments.action);
      platform_.FlushConsole();
      return 1;
    case Arguments::Action::kRun:
      break;
  }
  options_ = arguments.coder;
  processors_ = std::max<uint32_t>(platform_.ProcessorCount(), 1);
  process_ = platform_.ProcessId();
  options_.processors = processors_;
  const int code = RunBatch(arguments);
  // A failure report has been written out already; lines kept back may still be refused.
  if (code == 0) {
    if (const int error = platform_.FlushConsole(); error != 0) {
      return Fail(last_line_site_, platform_.ErrorMessage(error));
    }
  }
  return code;
}

int BatchDriver::RunBatch(const Arguments& arguments) {
  if (!WriteLine(settings_.banner)) return Fail(CheckSite::kBannerLine, last_error_);
  // A listing writes nothing, so it has no use for an output directory.
  const bool to_directory = arguments.output_directory.has_value() && !arguments.list;
  if (to_directory) {
    if (const int code = UseOutputDirectory(*arguments.output_directory); code != 0) return code;
  }

  // The whole list is taken before the first file is processed, so files that the run creates
  // are never picked up; a file that several masks match is processed once, at its first match.
  // A folder stands for the default mask in it (folder_arguments.h).
  FileList files;
  if (settings_.whole_folders && !arguments.masks.empty()) {
    if (const int code = TakeWholeFolders(arguments, files); code != 0) return code;
  } else if (arguments.masks.empty()) {
    search_.Find(settings_.default_mask, files);
  } else {
    for (const std::string_view argument : arguments.masks)
      search_.Find(MaskOf(platform_, argument, settings_.default_mask), files);
  }
  search_.EndSearches();
  if (to_directory) {
    if (const int code = CheckOutputCollisions(files); code != 0) return code;
  }
  if (arguments.list) {
    pool_.Limit(processors_);
    options_.pool = &pool_;
    coder_.Configure(options_);
    return ListFiles(files);
  }
  return ProcessFiles(files, TakeParts(files.size()));
}

int BatchDriver::TakeWholeFolders(const Arguments& arguments, FileList& files) {
  WholeFolders run =
      mes::TakeWholeFolders(platform_, search_, arguments.masks, settings_.default_mask);
  const auto folder_name = [](const std::string& directory) {
    return directory.empty() ? std::string("the current folder") : directory;
  };
  if (run.refused_folder) {
    return Fail(CheckSite::kListDirectory, platform_.ErrorMessage(run.refused_error));
  }
  if (!run.refused.empty()) {
    return Fail(CheckSite::kWholeFolders,
                run.refused_error != 0
                    ? platform_.ErrorMessage(run.refused_error)
                    : run.refused + " is not one of the " + std::string(settings_.default_mask) +
                          " files of its folder: " + std::string(settings_.name) +
                          " packs whole folders");
  }
  // Each folder's run starts from a zero ring: two of them in one output folder would write
  // files that unpack right only apart.
  if (to_output_directory_ && run.folders.size() > 1) {
    return Fail(CheckSite::kWholeFolders, folder_name(run.folders[0].directory) + " and " +
                                              folder_name(run.folders[1].directory) +
                                              " would both be packed into " + output_directory_ +
                                              ": " + std::string(settings_.name) +
                                              " -o takes one folder");
  }
  for (const WholeFolders::Folder& folder : run.folders) {
    if (!folder.through_files) continue;
    // Standard error, so that the lines of standard output stay those of the files.
    const std::string line = std::string(settings_.name) + " packs whole folders: every " +
                             std::string(settings_.default_mask) + " of " +
                             folder_name(folder.directory) + std::string(kLineEnd);
    platform_.WriteError(line);
  }
  files = std::move(run.files);
  return 0;
}

uint32_t BatchDriver::TakeParts(size_t files) {
  // The run's threads: one per processor that the run may use, no more than files; a single file
  // may have them all for its split parse.
  pool_.Limit(processors_);
  uint32_t parts = static_cast<uint32_t>(
      std::min<size_t>({files, processors_, static_cast<size_t>(pool_.parts())}));
  if (parts == 0) parts = 1;
  // A run on several threads: first the program's coder, then, with room kept back for what the
  // files need, the threads, the files' buffers and a coder for each thread, as many as the
  // memory holds (ulimit -v).
  CoderOptions fork_options = options_;
  fork_options.pool = nullptr;
  std::unique_ptr<uint8_t[]> room;
  if (parts > 1) {
    coder_.Configure(fork_options);
    room.reset(new (std::nothrow) uint8_t[kRoomKept]);
    if (room == nullptr) parts = 1;
  }
  if (parts > 1) parts = pool_.Start(parts);
  uint32_t window =
      parts == 1 ? 1 : static_cast<uint32_t>(std::min<size_t>(files, kSlotsPerPart * parts));
  slots_.resize(window);
  slots_[0].input_bytes = buffers_.input.data();
  slots_[0].output_bytes = buffers_.output.data();
  for (uint32_t i = 1; i < window; ++i) {
    // Not cleared: only what a file reads and codes is ever looked at. Where memory runs short,
    // fewer files are in flight.
    slots_[i].owned.reset(new (std::nothrow) uint8_t[2 * size_t{kFrameBufferSize}]);
    if (slots_[i].owned == nullptr) {
      window = i;
      break;
    }
    slots_[i].input_bytes = slots_[i].owned.get();
    slots_[i].output_bytes = slots_[i].owned.get() + kFrameBufferSize;
  }
  if (parts > 1) {
    // A worker's coder has no pool: the threads are busy with files. Where memory runs short,
    // the run has as many threads as it has coders for.
    try {
      for (uint32_t part = 1; part < parts; ++part) {
        std::unique_ptr<Coder> fork = coder_.Fork();
        if (fork == nullptr) break;
        forks_.push_back(std::move(fork));
      }
    } catch (const std::bad_alloc&) {
    }
    parts = static_cast<uint32_t>(forks_.size()) + 1;
  }
  room.reset();
  if (parts == 1) {
    forks_.clear();
    options_.pool = &pool_;
    coder_.Configure(options_);
  }
  window = std::min(window, parts == 1 ? 1 : kSlotsPerPart * parts);
  slots_.resize(window);
  return parts;
}

std::vector<uint8_t> BatchDriver::OrderedFiles(const FileList& files) const {
  std::vector<uint8_t> ordered(files.size(), 0);
  std::unordered_set<std::string> outputs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string output = FoldedName(OutputName(files.Name(i), settings_.output_extension));
    ordered[i] = outputs.contains(FoldedName(files.Name(i))) || outputs.contains(output);
    outputs.insert(output);
  }
  return ordered;
}

int BatchDriver::ProcessFiles(const FileList& files, uint32_t parts) {
  const uint32_t window = static_cast<uint32_t>(slots_.size());
  coders_.assign(1, &coder_);
  for (const std::unique_ptr<Coder>& fork : forks_)
    coders_.push_back(fork.get());
  ring_at_.assign(parts, kNoFile);
  ring_at_[0] = 0;  // the program's coder starts the run with the run's ring

  const std::vector<uint8_t> ordered = parts > 1 ? OrderedFiles(files) : std::vector<uint8_t>();
  Pipeline pipeline(files.size(), ordered, window);
  pipeline_ = &pipeline;
  bool out_of_memory = false;
  int code = 0;
  auto prepare = [&](uint32_t part, size_t i, uint32_t slot) {
    Prepare(part, files, i, slots_[slot]);
  };
  auto finish = [&](size_t i, uint32_t slot) {
    Slot& done = slots_[slot];
    if (done.out_of_memory) {
      out_of_memory = true;
      return false;
    }
    try {
      const bool finished = Finish(i, done);
      if (!finished) code = 1;
      return finished;
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      return false;
    }
  };
  pipeline.Run(pool_, parts, prepare, finish);
  pipeline_ = nullptr;
  // What the files after a failed one made goes: their temporary outputs, their open inputs.
  for (Slot& slot : slots_)
    slot.Drop();
  if (out_of_memory) throw std::bad_alloc();
  return code;
}

void BatchDriver::Prepare(uint32_t part, const FileList& files, size_t i, Slot& slot) {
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
  } turn{*pipeline_, i, coders_[part]->carry() == Coder::Carry::kInputs};
  try {
    PrepareFile(part, files, i, slot);
  } catch (const std::bad_alloc&) {
    slot.Drop();
    slot.out_of_memory = true;
  }
}

void BatchDriver::PrepareFile(uint32_t part, const FileList& files, size_t i, Slot& slot) {
  const FileMatch file{
      .directory = files.Directory(i), .name = files.Name(i), .size = files.Size(i)};
  slot.input_path.assign(file.directory);
  slot.input_path += file.name;
  slot.output_path = OutputPath(file);
  if (const int error = files.Refusal(i); error != 0) {
    return slot.Refuse(CheckSite::kListDirectory, platform_.ErrorMessage(error), false);
  }
  const std::span<uint8_t> into(slot.input_bytes, kFrameBufferSize);
  if (std::optional<Failure> failure =
          ReadInput(file, slot.input_path, into, slot.input, slot.size);
      failure) {
    return slot.Refuse(failure->site, std::move(failure->message), false);
  }
  // A name that the listing of its directory did not hold needs no look: if anything has taken
  // it since, the commit finds it and looks then.
  slot.target = OutputTarget{};
  if (!search_.KnownAbsent(slot.output_path)) {
    if (const int error = platform_.ProbeOutput(slot.output_path, slot.target); error != 0) {
      return slot.Refuse(CheckSite::kCreateOutput, platform_.ErrorMessage(error), false);
    }
  }
  const std::string directory(DirectoryPart(platform_, slot.output_path));
  RemoveLeftoversOnce(directory);
  HiddenNames names(directory, process_, temporary_counter_);
  if (const int error = platform_.CreateOutput(directory, slot.target, names, slot.output);
      error != 0) {
    return slot.Refuse(CheckSite::kCreateOutput, platform_.ErrorMessage(error), false);
  }

  CodeResult result;
  if (!CodeInput(part, i, files.StartsFolder(i), slot, result)) return slot.Drop();
  if (!slot.deferred) WriteResult(part, slot, result);
}

void BatchDriver::WriteResult(uint32_t part, Slot& slot, const CodeResult& result) {
  slot.count = result.count;
  const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
  if (result.overflow || result.count > settings_.output_capacity) {
    return slot.Refuse(CheckSite::kOutputTooLarge, OversizeMessage(slot.input_path), true);
  }
  const std::span<const uint8_t> out(slot.output_bytes, result.count);
  if (!coders_[part]->Verify(in, out)) {
    ring_at_[part] = kNoFile;
    return slot.Refuse(CheckSite::kVerifyOutput,
                       slot.input_path + " does not unpack to its script: internal error.", true);
  }
  if (const int error = slot.output->Write(out); error != 0) {
    return slot.Refuse(CheckSite::kWriteOutput, platform_.ErrorMessage(error), true);
  }
}

bool BatchDriver::CodeInput(uint32_t part, size_t i, bool starts_folder, Slot& slot,
                            CodeResult& result) {
  Coder& coder = *coders_[part];
  const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
  const std::span<uint8_t> out(slot.output_bytes, settings_.output_capacity);
  Pipeline& pipeline = *pipeline_;
  // Where this coder's ring already is the one at the file's start (it coded the file before),
  // it is taken as it is.
  const auto start = [&] {
    if (ring_at_[part] != i) coder.StartFrom(ring_);
    ring_at_[part] = i + 1;
  };
  switch (coder.carry()) {
    case Coder::Carry::kNothing:
      result = coder.Code(in, out);
      return true;
    case Coder::Carry::kInputs:
      // The ring after this file is its own last bytes over the ring before it; on the program's
      // thread alone its coder's ring is always that one.
      if (!pipeline.TakeTurn(i)) return false;
      // Each folder's files start from a zero ring, as a run inside that folder does.
      if (starts_folder && i != 0) {
        ring_ = HistoryRing{};
        ring_at_[part] = kNoFile;
      }
      start();
      if (!forks_.empty()) StoreProduced(ring_, in);
      pipeline.PassTurn(i);
      result = coder.Code(in, out);
      return true;
    case Coder::Carry::kResults:
      // A coder that coded the file before from the run's ring has the ring of this one.
      result = coder.Code(in, out);
      if (ring_at_[part] == i) {
        ring_at_[part] = i + 1;
      } else {
        ring_at_[part] = kNoFile;
        // A stream that copies only its own bytes came out as from any ring; one that copied
        // from the ring is coded again at its turn, on the program's thread.
        slot.deferred = !coder.SelfContained(in);
      }
      return true;
  }
  return true;
}

bool BatchDriver::Finish(size_t i, Slot& slot) {
  if (slot.failure && !slot.failure->after_line) {
    Fail(*slot.failure);
    return false;
  }
  if (slot.deferred) {
    // Coded from the ring that the files before it left, which are all in place now.
    if (ring_at_[0] != i) coder_.StartFrom(ring_);
    ring_at_[0] = i + 1;
    const std::span<const uint8_t> in(slot.input_bytes, static_cast<size_t>(slot.size));
    WriteResult(0, slot,
                coder_.Code(in, std::span<uint8_t>(slot.output_bytes, settings_.output_capacity)));
  }
  // An unpacker's ring goes on with what this file gives, for the streams decoded again at their
  // turn (on the program's thread alone, its coder's ring is always the run's).
  if (!slot.failure && coder_.carry() == Coder::Carry::kResults && !forks_.empty()) {
    StoreProduced(ring_, std::span<const uint8_t>(slot.output_bytes, slot.count));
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

int BatchDriver::UseOutputDirectory(std::string_view directory) {
  const std::string path(directory);
  EntryKind kind = EntryKind::kUnknown;
  const int error = platform_.Examine(path, kind);
  if (error != 0 || kind != EntryKind::kDirectory) {
    return Fail(CheckSite::kOutputDirectory,
                "Output directory " + path + ": " +
                    (error != 0 ? platform_.ErrorMessage(error) : "Not a directory"));
  }
  to_output_directory_ = true;
  output_directory_ = path;
  if (!platform_.IsSeparator(path.back())) output_directory_ += platform_.PathSeparator();
  return 0;
}

int BatchDriver::CheckOutputCollisions(const FileList& files) {
  const std::optional<OutputCollision> collision =
      FindOutputCollision(files, settings_.output_extension, platform_.NamesIgnoreCase());
  if (!collision) return 0;
  const auto path = [&](size_t i) {
    return std::string(files.Directory(i)) + std::string(files.Name(i));
  };
  const FileMatch first{.directory = files.Directory(collision->first),
                        .name = files.Name(collision->first)};
  return Fail(CheckSite::kOutputCollision, path(collision->first) + " and " +
                                               path(collision->second) +
                                               " would both be written to " + OutputPath(first));
}

int BatchDriver::ListFiles(const FileList& files) {
  last_line_site_ = CheckSite::kProcessingLine;
  if (!WriteLine(ListingHeader())) return Fail(CheckSite::kProcessingLine, last_error_);
  uint64_t packed = 0, unpacked = 0, reading_ring = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (const int error = files.Refusal(i); error != 0) {
      return Fail(CheckSite::kListDirectory, platform_.ErrorMessage(error));
    }
    const FileMatch file{
        .directory = files.Directory(i), .name = files.Name(i), .size = files.Size(i)};
    const std::string input_path = std::string(file.directory) + std::string(file.name);
    std::unique_ptr<Input> input;
    uint64_t size = 0;
    if (const std::optional<Failure> failure =
            ReadInput(file, input_path, buffers_.input, input, size)) {
      return Fail(*failure);
    }
    if (const int error = input->Close(); error != 0) {
      return Fail(CheckSite::kCloseInput, platform_.ErrorMessage(error));
    }
    const std::span<const uint8_t> in(buffers_.input.data(), static_cast<size_t>(size));
    const CodeResult result =
        coder_.Code(in, std::span<uint8_t>(buffers_.output.data(), settings_.output_capacity));
    if (result.overflow || result.count > settings_.output_capacity) {
      return Fail(CheckSite::kOutputTooLarge, OversizeMessage(input_path));
    }
    const bool self_contained = coder_.SelfContained(in);
    packed += size;
    unpacked += result.count;
    reading_ring += self_contained ? 0 : 1;
    if (!WriteLine(ListingLine(size, result.count, self_contained, input_path))) {
      return Fail(CheckSite::kProcessingLine, last_error_);
    }
  }
  if (!WriteLine(ListingTotals(packed, unpacked, files.size(), reading_ring))) {
    return Fail(CheckSite::kProcessingLine, last_error_);
  }
  return 0;
}

std::string BatchDriver::OutputPath(const FileMatch& file) const {
  std::string path(to_output_directory_ ? std::string_view(output_directory_) : file.directory);
  path += OutputName(file.name, settings_.output_extension);
  return path;
}

std::optional<BatchDriver::Failure> BatchDriver::ReadInput(const FileMatch& file,
                                                           const std::string& path,
                                                           std::span<uint8_t> into,
                                                           std::unique_ptr<Input>& input,
                                                           uint64_t& size) {
  // The listing's size may be out of date: what counts is the length of the open file. A file
  // that shrank since the listing is refused as a short read; one that grew is taken whole.
  const auto failure = [](CheckSite site, std::string message) {
    return Failure{.site = site, .message = std::move(message)};
  };
  EntryKind kind = EntryKind::kUnknown;
  size = 0;
  if (const int error = platform_.OpenInput(path, input, kind, size); error != 0) {
    return failure(CheckSite::kOpenInput, platform_.ErrorMessage(error));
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
    return failure(CheckSite::kReadInput, InputMessage(path, error));
  }
  return std::nullopt;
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

int BatchDriver::Usage() {
  const std::string name(settings_.name);
  const std::string extension(settings_.output_extension);
  std::vector<std::string> lines;
  const std::string mask(settings_.default_mask);
  if (!settings_.whole_folders) {
    lines.push_back("Usage: " + name + (settings_.takes_best ? " [--best]" : "") +
                    " [-o DIR] [MASK]...");
    if (settings_.takes_list) lines.push_back("       " + name + " --list [MASK]...");
    lines.push_back("Turns every file that a MASK matches (default \"" +
                    std::string(settings_.default_mask) + "\") into a ." + extension +
                    " file beside it.");
    lines.push_back("A MASK that names a folder means \"" + mask +
                    "\" in it (not in its subfolders).");
    lines.push_back("\"*\" and \"?\" match any letters, in either case; \"--\" ends the options,");
    const std::string example = "-x" + std::string(settings_.default_mask.substr(1));
    lines.push_back("so \"-- " + example + "\" (or \"./" + example +
                    "\") names a file that begins with \"-\".");
    if (settings_.takes_best) {
      lines.push_back(
          "--best  packs to the smallest stream that ends as the game's streams end, which");
      lines.push_back("        unpacks alike in any run (slower);");
      lines.push_back("        without it every file gets the default mode's exact bytes.");
    }
  } else {
    lines.push_back("Usage: " + name + " [-o DIR] [FOLDER]...");
    lines.push_back("Turns every \"" + mask +
                    "\" file of each FOLDER (default: the current directory) into");
    lines.push_back("a ." + extension +
                    " file beside it, each folder's files in one order from a zero ring, as");
    lines.push_back(
        "a run inside that folder does. A FILE or MASK stands for the whole folder that");
    lines.push_back("holds it; one that \"" + mask +
                    "\" there does not match ends the run before it packs.");
    lines.push_back("With -o DIR the run takes one folder.");
  }
  lines.push_back("-o DIR, --output-dir=DIR");
  lines.push_back("        writes every ." + extension +
                  " file into DIR (an existing directory) instead; two");
  lines.push_back("        files that would get one name there end the run before it writes.");
  if (settings_.takes_list) {
    lines.push_back("-l, --list");
    lines.push_back(
        "        writes nothing: one line per file, in the order of a run, laid out as");
    lines.push_back("        gzip -l: the sizes of the file and of its script, the space saved,");
    lines.push_back(
        "        and where its copies come from (\"self\": its own bytes; \"ring\": what");
    lines.push_back("        the files before it left, so it unpacks right only after the same");
    lines.push_back("        files in the same order), then a line of totals.");
  }
  lines.push_back(settings_.slash_question_mark_help ? "-h, --help, /?" : "-h, --help");
  lines.push_back("        prints this text; --version prints the version.");
  lines.push_back("Existing output files are replaced. Exit code 0 on success, 1 on failure.");
  for (const std::string& line : lines) {
    if (!WriteLine(line)) return 1;
  }
  return 0;
}

int BatchDriver::UnknownOption(std::string_view option, Arguments::Action action) {
  const std::string line =
      action == Arguments::Action::kMissingValue
          ? std::string(settings_.name) + ": option '" + std::string(option) + "' needs a directory"
          : std::string(settings_.name) + ": unknown option '" + std::string(option) + "'";
  if (!WriteLine(line)) return 1;
  Usage();
  return 1;
}

bool BatchDriver::WriteLine(std::string_view text) {
  line_.assign(text);
  line_ += kLineEnd;
  const int error = platform_.WriteConsole(line_);
  if (error != 0) last_error_ = platform_.ErrorMessage(error);
  return error == 0;
}

int BatchDriver::Fail(CheckSite site, std::string_view message) {
  platform_.WriteConsole(FailureReport(module_, site, message));
  platform_.FlushConsole();
  return 1;
}

}  // namespace mes
