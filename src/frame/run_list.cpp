/*
 * Turns search matches into a numbered sequence of distinct files and refuses a run whose outputs
 * would collide. Take must come first: it rebuilds the entries and numbers the folders, and
 * AddRingFiles and CheckPaths work from both. An entry holds no name, only an index into one of
 * two FileLists that found_ and before_ point to without owning. Files and folders are matched by
 * identity, so the spelling of a path rarely matters. A refusal can leave the list part-filled, so
 * the run has to end there.
 */
#include "frame/run_list.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "frame/file_names.h"
#include "frame/file_search.h"

namespace mes {
namespace {

std::string PathOf(const FileList& list, size_t i) {
  return std::string(list.Directory(i)) + std::string(list.Name(i));
}

// A folder without identity (one that could not be looked at) stands for itself by its path.
FileIdentity FolderKey(const FileList& list, size_t i) {
  if (const DirectoryIdentity* identity = list.FolderIdentity(i)) return *identity;
  const std::string_view directory = list.Directory(i);
  // The path's hash takes the inode's place under an all-ones device. Only the text counts here,
  // so two spellings of such a folder get two keys.
  return {.device = ~uint64_t{0}, .inode = std::hash<std::string_view>()(directory)};
}

}  // namespace

std::optional<RunRefusal> RunList::Identify(Platform& platform, const FileList& list, size_t match,
                                            FileIdentity& identity) const {
  const std::string path = PathOf(list, match);
  // What the search already refused ends the run before the file is looked at again.
  if (const int error = list.Refusal(match); error != 0) {
    if (error == kNameTwice) {
      return RunRefusal{.site = CheckSite::kListDirectory,
                        .message = path + " names two files of its folder."};
    }
    return RunRefusal{.site = CheckSite::kListDirectory, .message = platform.ErrorMessage(error)};
  }
  // A regular file whose identity the search's look told needs no second look.
  if (const FileIdentity* seen = list.Identity(match)) {
    identity = *seen;
    return std::nullopt;
  }
  // The kind is read only after IdentifyFile succeeds. A folder or a device that a mask matched is
  // refused below, not skipped.
  EntryKind kind = EntryKind::kUnknown;
  if (const int error = platform.IdentifyFile(path, identity, kind); error != 0) {
    return RunRefusal{.site = CheckSite::kOpenInput, .message = platform.ErrorMessage(error)};
  }
  if (kind != EntryKind::kRegular) {
    return RunRefusal{.site = CheckSite::kOpenInput,
                      .message = platform.ErrorMessage(kNotRegularFile)};
  }
  return std::nullopt;
}

std::optional<RunRefusal> RunList::Take(Platform& platform, const FileList& found,
                                        bool keep_order) {
  found_ = &found;
  // Emptying the entries also drops those that refer to before_, so a list can be taken again.
  files_.clear();
  folder_identities_.clear();
  std::unordered_set<FileIdentity, FileIdentityHash> seen;
  std::unordered_map<FileIdentity, uint32_t, FileIdentityHash> folders;
  for (size_t i = 0; i < found.size(); ++i) {
    File file;
    file.match = static_cast<uint32_t>(i);
    if (std::optional<RunRefusal> refusal = Identify(platform, found, i, file.identity)) {
      return refusal;
    }
    // One file reached by two masks or two names is taken once, at its first match.
    if (!seen.insert(file.identity).second) continue;
    // Repeats are gone by now, so a folder that holds nothing but repeats gets no number.
    const FileIdentity folder = FolderKey(found, i);
    // The number offered is the index that push_back fills next, so folder_identities_[number] is
    // that folder's identity. Matches b/x, a/y, b/z get the folders 0, 1, 0.
    const auto [it, added] =
        folders.try_emplace(folder, static_cast<uint32_t>(folder_identities_.size()));
    if (added) folder_identities_.push_back(folder);
    file.folder = it->second;
    files_.push_back(file);
  }
  // Counted before AddRingFiles can add entries, which write nothing.
  outputs_ = files_.size();
  // With keep_order no entry is marked as a folder's start, so Folders then returns nothing.
  if (!keep_order) Order();
  return std::nullopt;
}

void RunList::Order() {
  // Each name comes from its entry's own list, since ring files and named files are sorted
  // together. Folders 0, 1, 0 become 0, 0, 1, with starts marked at the first and third entries.
  std::stable_sort(files_.begin(), files_.end(), [&](const File& a, const File& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    const FileList& a_list = a.from_before ? *before_ : *found_;
    const FileList& b_list = b.from_before ? *before_ : *found_;
    return FileOrderLess(a_list.Name(a.match), b_list.Name(b.match));
  });
  // Every mark is set anew, because an added ring file can displace a folder's earlier first file.
  for (size_t i = 0; i < files_.size(); ++i)
    files_[i].folder_start = i == 0 || files_[i].folder != files_[i - 1].folder;
}

std::vector<std::string_view> RunList::Folders() const {
  std::vector<std::string_view> folders;
  for (size_t i = 0; i < files_.size(); ++i)
    if (files_[i].folder_start) folders.push_back(Directory(i));
  return folders;
}

std::optional<RunRefusal> RunList::AddRingFiles(Platform& platform, const FileList& before,
                                                std::string_view pattern) {
  // Set before an entry with from_before exists, since List dereferences it.
  before_ = &before;
  // The last file of each folder that the pattern matches, by the folder's number.
  constexpr size_t kNone = ~size_t{0};
  std::vector<size_t> last(folder_identities_.size(), kNone);
  std::unordered_set<FileIdentity, FileIdentityHash> seen;
  for (size_t i = 0; i < files_.size(); ++i) {
    // Later matches overwrite earlier ones, which gives the last in file order only if Order has
    // sorted the list.
    if (WildcardMatch(pattern, Name(i))) last[files_[i].folder] = i;
    seen.insert(files_[i].identity);
  }
  std::unordered_map<FileIdentity, uint32_t, FileIdentityHash> folders;
  for (uint32_t folder = 0; folder < folder_identities_.size(); ++folder)
    folders.emplace(folder_identities_[folder], folder);
  bool added = false;
  for (size_t j = 0; j < before.size(); ++j) {
    const auto folder = folders.find(FolderKey(before, j));
    if (folder == folders.end() || last[folder->second] == kNone) continue;
    // With c.mes as the last named file, a.mes goes on, while c.mes and d.mes are skipped. A
    // refused entry goes on whatever its name, so that Identify ends the run.
    if (before.Refusal(j) == 0 && !FileOrderLess(before.Name(j), Name(last[folder->second]))) {
      continue;
    }
    File file;
    file.match = static_cast<uint32_t>(j);
    file.folder = folder->second;
    file.from_before = true;
    file.ring_only = true;
    if (std::optional<RunRefusal> refusal = Identify(platform, before, j, file.identity)) {
      return refusal;
    }
    // Drops files that the list already names, also under another name.
    if (!seen.insert(file.identity).second) continue;
    files_.push_back(file);
    added = true;
  }
  // Sorting waits until the loop ends, because last holds positions in files_ that a sort would
  // change.
  if (added) Order();
  return std::nullopt;
}

std::optional<RunRefusal> RunList::CheckPaths(Platform& platform, const FileIdentity* output_folder,
                                              const std::vector<std::string>& paths,
                                              const std::vector<uint8_t>& absent) const {
  struct Key {
    FileIdentity folder;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return FileIdentityHash()(key.folder) ^ std::hash<std::string>()(key.name) * 31;
    }
  };
  // Ring-only files are included, so writing over one of them is refused too.
  std::unordered_map<FileIdentity, size_t, FileIdentityHash> inputs;
  for (size_t i = 0; i < size(); ++i)
    inputs.emplace(files_[i].identity, i);
  std::unordered_map<Key, size_t, KeyHash> outputs;
  const auto input_path = [&](size_t i) {
    return std::string(Directory(i)) + std::string(Name(i));
  };
  for (size_t i = 0; i < size(); ++i) {
    // Its path was left empty by CheckOutputs.
    if (RingOnly(i)) continue;
    const std::string& path = paths[i];
    const std::string_view directory = DirectoryPart(platform, path);
    // Two inputs from different folders whose outputs are both named x collide in one output
    // folder, but not when each is written beside its input. The key needs no existing output
    // file.
    Key key{
        .folder = output_folder != nullptr ? *output_folder : folder_identities_[files_[i].folder],
        .name = platform.NameKey(std::string_view(path).substr(directory.size()))};
    if (const auto [it, added] = outputs.try_emplace(std::move(key), i); !added) {
      return RunRefusal{.site = CheckSite::kOutputCollision,
                        .message = input_path(it->second) + " and " + input_path(i) +
                                   " would both be written to " + paths[it->second] + "."};
    }
    FileIdentity identity;
    EntryKind kind = EntryKind::kUnknown;
    // An output that is absent or cannot be identified is taken to overlay no input.
    if (absent[i] != 0 || platform.IdentifyFile(path, identity, kind) != 0) continue;
    const auto input = inputs.find(identity);
    if (input == inputs.end()) continue;
    // The identity found may be the file's own or another input's, and each case has its own
    // message.
    if (input->second != i) {
      return RunRefusal{.site = CheckSite::kOutputCollision,
                        .message = input_path(i) + " would be written over " +
                                   input_path(input->second) + ", which the run reads."};
    }
    return RunRefusal{
        .site = CheckSite::kOutputCollision,
        .message = path == input_path(i)
                       ? path + " would be written over itself."
                       : input_path(i) + " would be written over itself as " + path + "."};
  }
  return std::nullopt;
}

}  // namespace mes
