// The run's plan: the list taken whole and checked, the output directory, then the threads, the
// files in flight and the coders that the processors, the open files and the memory allow, and
// the pipeline that prepares the files ahead and finishes them in list order.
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
namespace {

// Files in flight per thread of a pipelined run: enough that no thread waits for a slot while the
// program's thread puts outputs in place, few enough that memory stays flat (two buffers of
// kFrameBufferSize bytes a slot).
constexpr uint32_t kSlotsPerWorker = 2;

// Address space kept back for the files' names and handles while a run takes threads, buffers and
// coders for as many processors as the memory holds.
constexpr size_t kRoomKept = size_t{4} << 20;

// Open files that a file in flight takes at most, and those kept back for the console, the
// listings and the library's own.
constexpr uint32_t kOpenFilesPerSlot = 3;
constexpr uint32_t kOpenFilesKept = 8;

}  // namespace

int BatchDriver::RunBatch(const Arguments& arguments) {
  if (!WriteLine(settings_.banner)) return Fail(CheckSite::kBannerLine, last_error_);
  // A listing writes nothing, so it has no use for an output directory.
  const bool to_directory = arguments.output_directory.has_value() && !arguments.list;
  if (to_directory) {
    if (const int code = UseOutputDirectory(*arguments.output_directory); code != 0) return code;
  }

  // The whole list is taken before the first file is processed, so files that the run creates
  // are never picked up; a file that several masks match is processed once. A folder stands for
  // the default mask in it (folder_arguments.h).
  FileList found;
  if (settings_.whole_folders && !arguments.masks.empty()) {
    if (const int code = TakeWholeFolders(arguments, found); code != 0) return code;
  } else if (arguments.masks.empty()) {
    search_.Find(settings_.default_mask, found);
  } else {
    for (const std::string_view argument : arguments.masks)
      search_.Find(MaskOf(platform_, argument, settings_.default_mask), found);
  }
  RunList files;
  if (std::optional<RunRefusal> refusal = files.Take(platform_, found, arguments.keep_order)) {
    return Fail(refusal->site, refusal->message);
  }
  // An unpacker's named files that may read the ring get the files before them in their folder.
  FileList before;
  if (!arguments.keep_order && settings_.carry == Carry::kResults) {
    for (const std::string_view directory : files.Folders())
      search_.Find(std::string(directory) + std::string(settings_.default_mask), before);
    if (std::optional<RunRefusal> refusal =
            files.AddRingFiles(platform_, before, settings_.default_mask)) {
      return Fail(refusal->site, refusal->message);
    }
  }
  search_.EndSearches();
  if (!arguments.list) {
    const auto output_path = [&](size_t i) {
      return OutputPath(FileMatch{.directory = files.Directory(i), .name = files.Name(i)});
    };
    // Where names are bytes, a name that no listing held needs no look; where case is ignored,
    // the listing may hold it in other letters.
    const auto known_absent = [&](const std::string& path) {
      return !platform_.NamesIgnoreCase() && search_.KnownAbsent(path);
    };
    if (std::optional<RunRefusal> refusal = files.CheckOutputs(
            platform_, to_directory ? &output_folder_ : nullptr, output_path, known_absent)) {
      return Fail(refusal->site, refusal->message);
    }
  }
  if (arguments.list) return ListFiles(files);
  return ProcessFiles(files, TakeWorkers(files.size()));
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

uint32_t BatchDriver::TakeWorkers(size_t files) {
  // The run's threads: one per processor that the run may use, no more than files; a single file
  // may have them all for its split parse.
  pool_.Limit(processors_);
  uint32_t workers = static_cast<uint32_t>(
      std::min<size_t>({files, processors_, static_cast<size_t>(pool_.workers())}));
  if (workers == 0) workers = 1;
  // A run on several threads: first the program's coder, then, with room kept back for what the
  // files need, the threads, the files' buffers and a coder for each thread, as many as the
  // memory holds (ulimit -v).
  CoderOptions fork_options = options_;
  fork_options.pool = nullptr;
  std::unique_ptr<uint8_t[]> room;
  if (workers > 1) {
    coder_.Configure(fork_options);
    room.reset(new (std::nothrow) uint8_t[kRoomKept]);
    if (room == nullptr) workers = 1;
  }
  if (workers > 1) workers = pool_.Start(workers);
  uint32_t in_flight =
      workers == 1 ? 1 : static_cast<uint32_t>(std::min<size_t>(files, kSlotsPerWorker * workers));
  // Each file in flight holds its input and its temporary output open, and the walk of a long
  // path one more for a moment: the files in flight stay within the limit of open files.
  const uint32_t open_left = platform_.OpenFilesLeft();
  const uint32_t by_open_files =
      open_left > kOpenFilesKept ? (open_left - kOpenFilesKept) / kOpenFilesPerSlot : 1;
  in_flight = std::max<uint32_t>(1, std::min(in_flight, by_open_files));
  slots_.resize(in_flight);
  slots_[0].input_bytes = buffers_.input.data();
  slots_[0].output_bytes = buffers_.output.data();
  for (uint32_t i = 1; i < in_flight; ++i) {
    // Not cleared: only what a file reads and codes is ever looked at. Where memory runs short,
    // fewer files are in flight.
    slots_[i].owned.reset(new (std::nothrow) uint8_t[2 * size_t{kFrameBufferSize}]);
    if (slots_[i].owned == nullptr) {
      in_flight = i;
      break;
    }
    slots_[i].input_bytes = slots_[i].owned.get();
    slots_[i].output_bytes = slots_[i].owned.get() + kFrameBufferSize;
  }
  if (workers > 1) {
    // A worker's coder has no pool: the threads are busy with files. Where memory runs short,
    // the run has as many threads as it has coders for.
    try {
      for (uint32_t worker = 1; worker < workers; ++worker) {
        if (make_coder_ == nullptr) break;
        std::unique_ptr<Coder> fork = make_coder_(fork_options);
        if (fork == nullptr) break;
        forks_.push_back(std::move(fork));
      }
    } catch (const std::bad_alloc&) {
    }
    workers = static_cast<uint32_t>(forks_.size()) + 1;
  }
  room.reset();
  if (workers == 1) {
    forks_.clear();
    options_.pool = &pool_;
    coder_.Configure(options_);
  }
  in_flight = std::min(in_flight, workers == 1 ? 1 : kSlotsPerWorker * workers);
  slots_.resize(in_flight);
  return workers;
}

std::vector<uint8_t> BatchDriver::OrderedFiles(const RunList& files) const {
  std::vector<uint8_t> ordered(files.size(), 0);
  std::unordered_set<std::string> outputs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string output = FoldedName(OutputName(files.Name(i), settings_.output_extension));
    ordered[i] = outputs.contains(FoldedName(files.Name(i))) || outputs.contains(output);
    outputs.insert(output);
  }
  return ordered;
}

int BatchDriver::ProcessFiles(const RunList& files, uint32_t workers) {
  const uint32_t in_flight = static_cast<uint32_t>(slots_.size());
  coders_.assign(1, &coder_);
  for (const std::unique_ptr<Coder>& fork : forks_)
    coders_.push_back(fork.get());
  ring_.Start(workers);
  run_ = &files;

  const std::vector<uint8_t> ordered = workers > 1 ? OrderedFiles(files) : std::vector<uint8_t>();
  Pipeline pipeline(files.size(), ordered, in_flight);
  pipeline_ = &pipeline;
  bool out_of_memory = false;
  int code = 0;
  auto prepare = [&](uint32_t worker, size_t i, uint32_t slot) {
    Prepare(worker, files, i, slots_[slot]);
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
  pipeline.Run(pool_, workers, prepare, finish);
  pipeline_ = nullptr;
  run_ = nullptr;
  // What the files after a failed one made goes: their temporary outputs, their open inputs.
  for (Slot& slot : slots_)
    slot.Drop();
  if (out_of_memory) throw std::bad_alloc();
  return code;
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
  if (const int identity_error = platform_.IdentifyDirectory(path, output_folder_);
      identity_error != 0) {
    return Fail(CheckSite::kOutputDirectory,
                "Output directory " + path + ": " + platform_.ErrorMessage(identity_error));
  }
  to_output_directory_ = true;
  output_directory_ = path;
  if (!platform_.IsSeparator(path.back())) output_directory_ += platform_.PathSeparator();
  return 0;
}

}  // namespace mes
