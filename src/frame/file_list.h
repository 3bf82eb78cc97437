// FileList: the matches of a run, taken whole before the first file is processed, in the order
// they are added (the search adds each mask's matches in file order, mask after mask), each
// directory entry once.
//
// Every name and directory part lives in one arena; a match is a few fixed-width fields (with the
// file's identity where the search's look told it), and the hash table that finds repeats holds
// one index per match (a quarter to a half full). A run over thousands of files keeps 56 to 64
// bytes per match beside its name, not a string triple, and
// nothing per repeat: a repeat is dropped as it is added, so masks that match the same files many
// times over cost no memory for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/platform.h"

namespace mes {

class FileList {
 public:
  // Starts the matches of one directory: `directory` is the mask's directory part as written
  // ("" or ending in "/"). A directory without identity is never taken for another one.
  void BeginDirectory(std::string_view directory, const DirectoryIdentity* identity);

  // Appends a match of the current directory: its bare name, the size the search saw and the
  // identity of the file where the search's look told it (else null). A match
  // that names the same entry as one before it (the same name in the same directory: by identity;
  // without one, by the directory part as written) is a repeat and is dropped: the first stays.
  void Add(std::string_view name, uint64_t size, const FileIdentity* identity = nullptr);

  // Appends, in place of a mask's matches, the refusal of its directory's listing (a platform
  // error number), which the run reports when its turn comes; `mask` is the mask's last
  // component. A refusal is never a repeat.
  void AddRefusal(std::string_view mask, int error);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view Directory(size_t i) const;
  std::string_view Name(size_t i) const;
  uint64_t Size(size_t i) const { return entries_[i].size; }
  // The identity of the file that entry i names, as the search saw it, or null where it did not.
  const FileIdentity* Identity(size_t i) const {
    return entries_[i].identified ? &entries_[i].identity : nullptr;
  }
  // The refusal of an entry made by AddRefusal, else 0.
  int Refusal(size_t i) const { return entries_[i].refusal; }
  // The identity of the entry's directory, or null where it has none.
  const DirectoryIdentity* FolderIdentity(size_t i) const {
    const Folder& folder = directories_[entries_[i].directory];
    return folder.has_identity ? &folder.identity : nullptr;
  }
  // Whether entry i is the first of its folder: the entry before it (if any) lies in another.
  bool StartsFolder(size_t i) const {
    return i == 0 || directories_[entries_[i].directory].same_as !=
                         directories_[entries_[i - 1].directory].same_as;
  }

 private:
  struct Folder {
    uint32_t text_offset = 0;
    uint32_t text_length = 0;
    uint32_t same_as = 0;  // the first directory of the list that is this one
    bool has_identity = false;
    DirectoryIdentity identity;
  };
  struct Entry {
    uint64_t size = 0;
    uint32_t name_offset = 0;
    uint32_t name_length = 0;
    uint32_t directory = 0;
    int32_t refusal = 0;
    bool identified = false;
    FileIdentity identity;
  };

  std::string_view Text(uint32_t offset, uint32_t length) const {
    return std::string_view(arena_).substr(offset, length);
  }
  // The hash of what an entry names: its name and its directory's first record.
  size_t KeyHash(const Entry& entry) const;
  bool SameKey(const Entry& a, const Entry& b) const;
  // Makes room in `buckets_` for one more match.
  void Reserve();

  std::string arena_;
  std::vector<Folder> directories_;
  std::vector<Entry> entries_;
  // The first record of each directory: by identity, and by path for those without one.
  std::unordered_map<DirectoryIdentity, uint32_t, DirectoryIdentityHash> first_by_identity_;
  std::unordered_map<std::string, uint32_t> first_by_path_;
  // Open addressing over the matches that are no refusals: an index into entries_ plus 1, or 0
  // for a free bucket; a power of two in size, at most half full.
  std::vector<uint32_t> buckets_;
  size_t keyed_ = 0;  // matches in buckets_
};

}  // namespace mes
