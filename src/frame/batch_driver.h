// BatchDriver: the frame that each tool runs from start to end.
//
// Banner, masks, then the run's list (run_list.h), taken whole and checked before the first file
// is touched: each folder's files in file order from a zero ring, each file once by identity, no
// missing named file, no two files of one output and no output over a file that the run reads.
// Each file is first prepared: its input opened and read whole, its output looked at, a temporary
// output made, the input coded, the result checked by the coder and written to the temporary
// output. Then it is finished, in list order: the "Processing " line, and the output put in place
// by the platform's atomic replace. Preparations run ahead on every processor that the run may
// use (threads/pipeline.h), each worker with a coder of its own; what the console shows, which
// outputs exist and the exit code are those of a run that takes one file after another. The
// first failed file or console operation, or a result that fails the coder's check, ends the run
// with the failure report and exit code 1 at that file's turn: outputs that were finished before
// it stay complete, no output after it is made or changed, and a file that failed never leaves a
// half-written output behind.
//
// A file's failure counts only at its turn. Where the system refuses a file ahead of its turn for
// want of room (a full disk, no inodes, too many open files: Platform::OutOfRoom), the file is
// read or its output made again at its turn, once the files after it have given back their
// temporary outputs (Pipeline::Hold): it then has the room that a run of one file at a time would
// give it, and only a refusal then fails the run. The files in flight stay within the limit of
// open files.
//
// A file is prepared only when every earlier file whose output could be its input or its output
// (the same bare name, ASCII letters in either case) is in place. A coder whose files lean on the
// ones before them (the ring carries over) says what it carries. The inputs (a packer's ring
// holds what it read): the frame works out the ring at each file's start in list order, from the
// inputs read, and hands it to the worker's coder; after a file that could be read only at its
// turn, the files after it are coded at theirs. The results (an unpacker's ring holds what it
// wrote): a stream is decoded ahead from any ring, and one that copied from the ring is decoded
// again at its turn, on the program's thread, from the ring that the files finished left
// (CarriedRing holds what the run knows of the ring). A folder's first file starts from a zero
// ring; files decoded for the ring alone (those before a named file of its folder) go through the
// same steps but write nothing and show no line.
//
// With an output directory (-o DIR) every output goes there under the name it would have had
// beside its input; DIR must be an existing directory. A listing (--list) takes the same list
// and every file through the same job, in the same order on the program's thread, but makes no
// output: a file's turn is its line, and a line of totals ends it (listing_table.h).
//
// A folder among the arguments stands for the default mask in it; a tool whose files lean on the
// ones before them in their folder (mescomp) takes whole folders only, each file's folder for a
// file or mask, and each folder's files start from a zero ring, as a run inside that folder
// (folder_arguments.h). Help, the version and a refused option are answered before a run, at the
// front door (front_door.h).
//
// What differs between the tools is in ToolSettings; the buffers of the first slot are the
// program's, the others are had from the heap for the run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "frame/arguments.h"
#include "frame/carried_ring.h"
#include "frame/coder.h"
#include "frame/failure_report.h"
#include "frame/file_search.h"
#include "frame/platform.h"
#include "frame/run_list.h"
#include "frame/tool_settings.h"
#include "lib/stream/format.h"
#include "threads/pipeline.h"
#include "threads/worker_pool.h"

namespace mes {

// The buffers of a run, fixed and owned by the program (about 205 KB, so kept out of the stack).
struct FrameBuffers {
  std::array<uint8_t, kFrameBufferSize> input{};
  std::array<uint8_t, kFrameBufferSize> output{};
};

// One match of the run's list, as a preparation takes it.
struct FileMatch {
  std::string_view directory;  // the mask's directory part as written, "" or ending in a separator
  std::string_view name;       // the bare name
  uint64_t size = 0;           // length when the search saw it
};

class BatchDriver {
 public:
  // `module` is the program's file name for the failure report.
  BatchDriver(const ToolSettings& settings, std::string_view module, Platform& platform,
              Coder& coder, FrameBuffers& buffers, CoderMaker make_coder = nullptr)
      : settings_(settings),
        module_(module),
        platform_(platform),
        coder_(coder),
        make_coder_(make_coder),
        buffers_(buffers),
        search_(platform) {}

  ~BatchDriver();

  // Runs the tool over the files of `arguments`, a command line that asks for a run. Returns the
  // exit code; every console line has been written out (or refused) when it returns.
  int Run(const Arguments& arguments);

 private:
  int RunBatch(const Arguments& arguments);
  // The list of a tool that takes whole folders, or the failure that ends the run before any
  // file: a named file outside every folder's run, or several folders for one output directory.
  int TakeWholeFolders(const Arguments& arguments, FileList& files);
  // Fails the run unless `directory` is an existing directory, and takes it as the run's output
  // directory.
  int UseOutputDirectory(std::string_view directory);
  // The listing: every file through the job of a run on the program's thread, without outputs.
  int ListFiles(const RunList& files);
  // The workers, the slots and the coders of a run of `files` files: as many workers as
  // processors that the run may use, files and memory allow; one: the program's thread alone,
  // whose coder may split a file on the pool.
  uint32_t TakeWorkers(size_t files);
  // Prepares and finishes every file of the list, on `workers` threads.
  int ProcessFiles(const RunList& files, uint32_t workers);

  // What a file prepared ahead of its turn must do again at its turn, where the system lacked
  // room for it ahead (a full disk, too many open files): read it, or make and write its output.
  enum class Redo : uint8_t { kNone, kRead, kWrite };
  // One file in flight: what its preparation made of it, until it is finished.
  struct Slot {
    uint8_t* input_bytes = nullptr;    // kFrameBufferSize bytes
    uint8_t* output_bytes = nullptr;   // kFrameBufferSize bytes
    std::unique_ptr<uint8_t[]> owned;  // both, for the slots after the first
    std::unique_ptr<Input> input;
    uint64_t size = 0;
    std::string output_path;
    std::string input_path;
    OutputTarget target;
    std::unique_ptr<Output> output;
    std::optional<FileFailure> failure;
    bool out_of_memory = false;
    bool deferred = false;   // to be coded at its turn, from the ring the files before it left
    bool ring_only = false;  // decoded for the ring alone (RunList::RingOnly)
    Redo redo = Redo::kNone;
    uint32_t count = 0;  // bytes of the result
    // Closes the input and removes the temporary output.
    void Drop() {
      output.reset();
      input.reset();
    }
    // Ready for the next file: nothing of the one before is kept but the buffers.
    void Clear() {
      Drop();
      failure.reset();
      out_of_memory = deferred = ring_only = false;
      redo = Redo::kNone;
      count = 0;
    }
    // The file fails, to be reported at its turn; nothing of it stays but the report.
    void Refuse(CheckSite site, std::string message, bool after_line) {
      Drop();
      failure = FileFailure{.site = site, .message = std::move(message), .after_line = after_line};
    }
  };
  void Prepare(uint32_t worker, const RunList& files, size_t i, Slot& slot);
  // Reads, codes and writes file i to its temporary output; `at_turn`: every file before it is
  // in place, and the coding is left to the finish.
  void PrepareFile(uint32_t worker, const RunList& files, size_t i, Slot& slot, bool at_turn);
  // Whether a file prepared ahead of its turn tries again at its turn after the refusal `error`.
  bool Ahead(int error) const;
  // Makes the slot's temporary output: a failure with error 0 for success.
  FileFailure MakeOutput(Slot& slot);
  // Does at file i's turn what its preparation could not do ahead (Slot::redo).
  bool RedoAtTurn(size_t i, Slot& slot);
  // Codes the slot's input with the coder of `worker`, its ring worked out in list order; false
  // when the run is over before the file could be coded.
  bool CodeInput(uint32_t worker, size_t i, Slot& slot, CodeResult& result);
  // Checks the result of the slot's input with the coder of `worker` and writes it to the
  // temporary output.
  void WriteResult(uint32_t worker, Slot& slot, const CodeResult& result, bool at_turn);
  bool Finish(size_t i, Slot& slot);
  // The turn of a file of a listing: its line.
  bool ListFile(Slot& slot);
  // Whether file i must wait until every earlier file is in place, for each file of the list.
  std::vector<uint8_t> OrderedFiles(const RunList& files) const;
  // Opens the input of `file` at `path` and reads it whole into `into`, with the checks of a
  // run; `size` is its length then.
  std::optional<FileFailure> ReadInput(const FileMatch& file, const std::string& path,
                                       std::span<uint8_t> into, std::unique_ptr<Input>& input,
                                       uint64_t& size);
  void RemoveLeftoversOnce(const std::string& directory);
  // Where the output of `file` goes: beside it, or in the output directory.
  std::string OutputPath(const FileMatch& file) const;
  // Puts the output in place of `path` once the input is known to be unchanged; the input is
  // closed first (Windows cannot replace a file that is open, and an input may be its own
  // output), and a refused close is reported after the output is in place.
  int Commit(Input& input, uint64_t size, Output& output, const std::string& path,
             const OutputTarget& target, int& close_error);
  // The message for a result that does not fit.
  std::string OversizeMessage(const std::string& input_path) const;
  // The message for a refused read or commit: one that names the input when it changed size.
  std::string InputMessage(const std::string& input_path, int error) const;
  bool WriteLine(std::string_view text);
  // Fail, after the temporary output of the file is removed.
  int Fail(CheckSite site, std::string_view message);
  int Fail(const FileFailure& failure) { return Fail(failure.site, failure.message); }

  const ToolSettings& settings_;
  std::string_view module_;
  Platform& platform_;
  Coder& coder_;
  CoderMaker make_coder_;
  FrameBuffers& buffers_;
  FileSearch search_;
  std::atomic<uint32_t> temporary_counter_{0};
  std::mutex swept_mutex_;
  std::set<std::string> swept_;  // the directories whose leftovers are gone (RemoveLeftovers)
  std::unordered_set<DirectoryIdentity, DirectoryIdentityHash> swept_folders_;
  uint32_t processors_ = 1;
  uint64_t process_ = 0;  // this process's number, for hidden temporary names
  CoderOptions options_;
  // The run's threads: the workers of the pipeline, or those that run the parts of one file's
  // split parse.
  WorkerPool pool_{1};
  // Per worker of a pipelined run: its coder (worker 0: coder_).
  std::vector<Coder*> coders_;
  std::vector<std::unique_ptr<Coder>> forks_;
  std::vector<Slot> slots_;
  Pipeline* pipeline_ = nullptr;
  const RunList* run_ = nullptr;
  CarriedRing ring_;      // the ring from file to file, where the tool carries one
  bool listing_ = false;  // --list: every file's job makes no output, its turn writes its line
  // The totals of a listing.
  struct Listed {
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    uint64_t reading_ring = 0;
  } listed_;
  bool to_output_directory_ = false;
  std::string output_directory_;  // as given, ending in a separator
  DirectoryIdentity output_folder_;
  std::string line_;
  std::string last_error_;
  CheckSite last_line_site_ = CheckSite::kBannerLine;  // the kind of line written last
};

}  // namespace mes
