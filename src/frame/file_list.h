// FileList: the matches of a run, taken whole before the first file is processed.
//
// Every name and directory part lives in one arena; a match is a few fixed-width fields. A run
// over thousands of files keeps about 20 bytes per match beside its name, not a string triple.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mes {

// Two directories with equal identities are the same directory, whatever paths lead to them
// (POSIX: the device and inode numbers).
struct DirectoryIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

class FileList {
 public:
  // Starts the matches of one directory: `directory` is the mask's directory part as written
  // ("" or ending in "/"). A directory without identity is never taken for another one.
  void BeginDirectory(std::string_view directory, const DirectoryIdentity* identity);

  // Appends a match of the current directory: its bare name and the size the search saw.
  void Add(std::string_view name, uint64_t size);

  // Appends, in place of a mask's matches, the refusal of its directory's listing (a platform
  // error number), which the run reports when its turn comes; `mask` is the mask's last
  // component.
  void AddRefusal(std::string_view mask, int error);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view Directory(size_t i) const;
  std::string_view Name(size_t i) const;
  uint64_t Size(size_t i) const { return entries_[i].size; }
  // The refusal of an entry made by AddRefusal, else 0.
  int Refusal(size_t i) const { return entries_[i].refusal; }

  // Puts the matches from index `begin` on in the order of FileOrderLess of their names.
  void SortFrom(size_t begin);

  // Keeps only the first of the matches that name the same entry: the same name in the same
  // directory (by identity; without one, by the directory part as written).
  void DropRepeats();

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
  };

  std::string_view Text(uint32_t offset, uint32_t length) const {
    return std::string_view(arena_).substr(offset, length);
  }

  std::string arena_;
  std::vector<Folder> directories_;
  std::vector<Entry> entries_;
};

}  // namespace mes
