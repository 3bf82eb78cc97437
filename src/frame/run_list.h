// RunList: the files of a run in the order the run takes them, each file once, and what must
// hold of them before the first one is touched.
//
// The search gives the matches as the command line names them: mask after mask, each mask's
// matches in file order (FileOrderLess). A run does not take them so. What the shell expands, in
// whatever order its locale sorts, what a quoted mask gives and what a drop on the program names
// are one run: the files of each folder in file order, the folders in the order they first
// appear. A folder is known by its identity ("d", "./d/" and a link to it are one folder), and a
// file by its own (two masks, two spellings or a second name of one file give it once, the
// first). Each folder's first file starts from a zero ring, as a run inside that folder does, so
// a run over several folders is the runs inside each. Keeping the order of the command line (the
// order of the masks, each mask's matches in file order, one ring from the first file to the
// last) is the caller's choice, for files that were packed in another order.
//
// For an unpacker whose streams may copy what the files before them left in the ring, a folder
// whose run leaves out some of the files before its last one (`mesexpand B.mes`, where a.mes
// comes first) gets those files too, marked to be decoded for the ring alone: nothing is written
// for them and no line shows them, and they make the ring that the named files start from what it
// is in a run over the whole folder.
//
// Before anything is written the list is checked: every match must be a regular file that is
// there (a missing named file, a folder that cannot be listed, or a listing that holds one name
// twice end the run), no two files may write one output (by the name that the system would open:
// the output folder's identity and the name as the system compares names), and no file may write
// over a file that the run reads (by identity: also through another name or a link).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/failure_report.h"
#include "frame/file_list.h"
#include "frame/platform.h"

namespace mes {

// Why a run's list cannot be run: the report that ends the run before anything is written.
struct RunRefusal {
  CheckSite site = CheckSite::kOpenInput;
  std::string message;
};

class RunList {
 public:
  // Takes the matches of `found`, each checked and known by its identity, in the run's order
  // (or in the order of the command line with `keep_order`). `found` must outlive the list.
  std::optional<RunRefusal> Take(Platform& platform, const FileList& found, bool keep_order);

  // Adds, for each folder of the list, the matches of `before` (a search of the tool's default
  // mask, whose last component is `pattern`, in the list's Folders) that are no file of the list
  // and come before the folder's last file that `pattern` matches, to be decoded for the ring
  // alone. A folder whose files `pattern` does not match gets none. `before` must outlive the
  // list.
  std::optional<RunRefusal> AddRingFiles(Platform& platform, const FileList& before,
                                         std::string_view pattern);

  // The directory part of one file of each folder of the list, as written.
  std::vector<std::string_view> Folders() const;

  // Fails the run where two files would write one output or a file would write over one that
  // the run reads. `output_path(i)` is where file i writes; `output_folder` is the identity of
  // the output directory (null: every output goes beside its input); `known_absent(path)` tells
  // an output name that the search saw no entry of, which needs no look.
  template <typename OutputPath, typename KnownAbsent>
  std::optional<RunRefusal> CheckOutputs(Platform& platform, const FileIdentity* output_folder,
                                         OutputPath&& output_path,
                                         KnownAbsent&& known_absent) const {
    std::vector<std::string> paths(size());
    std::vector<uint8_t> absent(size(), 0);
    for (size_t i = 0; i < size(); ++i) {
      if (RingOnly(i)) continue;
      paths[i] = output_path(i);
      absent[i] = known_absent(paths[i]) ? 1 : 0;
    }
    return CheckPaths(platform, output_folder, paths, absent);
  }

  size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  std::string_view Directory(size_t i) const { return List(i).Directory(files_[i].match); }
  std::string_view Name(size_t i) const { return List(i).Name(files_[i].match); }
  uint64_t Size(size_t i) const { return List(i).Size(files_[i].match); }
  // The first file of its folder: it starts from a zero ring.
  bool FolderStart(size_t i) const { return files_[i].folder_start; }
  // Decoded for the ring alone: no output, no line.
  bool RingOnly(size_t i) const { return files_[i].ring_only; }
  // The files that the run writes (those that are not RingOnly).
  size_t Outputs() const { return outputs_; }

 private:
  struct File {
    FileIdentity identity;
    uint32_t match = 0;   // in its list
    uint32_t folder = 0;  // the folder's number in the order of first appearance
    bool from_before = false;
    bool folder_start = false;
    bool ring_only = false;
  };
  const FileList& List(size_t i) const { return files_[i].from_before ? *before_ : *found_; }
  // Checks one match and gives its identity.
  std::optional<RunRefusal> Identify(Platform& platform, const FileList& list, size_t match,
                                     FileIdentity& identity) const;
  // Sorts the files of each folder in file order, the folders in the order of their numbers, and
  // marks each folder's first file.
  void Order();
  std::optional<RunRefusal> CheckPaths(Platform& platform, const FileIdentity* output_folder,
                                       const std::vector<std::string>& paths,
                                       const std::vector<uint8_t>& absent) const;

  const FileList* found_ = nullptr;
  const FileList* before_ = nullptr;
  std::vector<File> files_;
  std::vector<FileIdentity> folder_identities_;  // by folder number
  size_t outputs_ = 0;
};

}  // namespace mes
