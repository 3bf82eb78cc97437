// FileSearch: which entries a mask names, over the platform's listings.
//
// A mask is a directory part as written ("" or ending in a separator) and a last component. With
// "*" or "?" (HasWildcards) it matches the regular files of its directory whose names match the
// last component; hidden files, system files, directories and everything else that is no regular
// file (FIFOs, devices, dangling links) are skipped, and symbolic links to regular files count as
// files. A directory that cannot be listed (no permission, not a directory, missing, an I/O
// error) yields a refusal in place of its matches, which fails the run when its turn comes; one
// that can be listed and holds no match yields nothing.
//
// A mask without them names one entry and always yields one match, whatever the entry is: the
// entry of exactly that name when there is one (hidden, a directory, a FIFO or a dangling link
// alike), else the first in file order of the entries whose names equal it with ASCII letters
// folded, else the name as written, which then names nothing. Opening the input refuses what is
// no regular file when its turn comes; the search itself never fails.
//
// Each directory is listed at most once per search; the names it held are kept (as hashes) so
// that an output name the listing did not hold needs no look before it is created.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frame/file_list.h"
#include "frame/platform.h"

namespace mes {

class FileSearch {
 public:
  explicit FileSearch(Platform& platform) : platform_(platform) {}

  // Appends the matches of `mask` to `matches`, after FileList::BeginDirectory with the mask's
  // directory part as written and the directory's identity (none when it cannot be had), each
  // with its bare name and its length when the listing saw it (0 for what is not a regular file).
  void Find(std::string_view mask, FileList& matches);

  // Ends the searches: what the listings held beyond their names' hashes is let go.
  void EndSearches();

  // True when the directory part of `path`, as written, was listed to its end and held no entry
  // of its bare name.
  bool KnownAbsent(std::string_view path) const;

 private:
  struct Folder {
    int error = 0;    // the listing's refusal
    Listing listing;  // until EndSearches
    std::vector<uint32_t> hashes;  // every name's, sorted
  };

  // The listing of `directory`, taken on first use.
  Folder& ListingOf(const std::string& directory);
  // The kind and size of a listed entry whose kind the listing left open; false when the entry
  // is gone.
  bool Resolve(const std::string& directory, DirectoryEntry& entry);

  Platform& platform_;
  std::map<std::string, Folder, std::less<>> folders_;
};

// The directory part of `path` (up to and including its last separator) on `platform`.
std::string_view DirectoryPart(const Platform& platform, std::string_view path);

}  // namespace mes
