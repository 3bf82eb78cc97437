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
// Each directory is listed at most once per search, however the masks write it ("d/", "d//",
// "./d/" share one listing through the directory's identity); the names it held are kept (as
// hashes) so that an output name the listing did not hold needs no look before it is created.
//
// The work grows with the masks plus the files: a directory's entries are put in file order once,
// a wildcard mask that an earlier one over the same directory repeats (letters folded) adds
// nothing, since all it matches is in the list already, and the entries equal but for case to a
// named mask are found through a table of the folded names, made once per directory. Only
// wildcard masks that differ are each matched against every entry of their directory.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/file_list.h"
#include "frame/platform.h"

namespace mes {

class FileSearch {
 public:
  explicit FileSearch(Platform& platform) : platform_(platform) {}

  // Appends the matches of `mask` to `matches` in file order (FileOrderLess), after
  // FileList::BeginDirectory with the mask's directory part as written and the directory's
  // identity (none when it cannot be had), each with its bare name and its length when the
  // listing saw it (0 for what is not a regular file). Every search appends to the same list,
  // the run's: a mask that repeats an earlier one may add nothing.
  void Find(std::string_view mask, FileList& matches);

  // Ends the searches: what the listings held beyond their names' hashes is let go.
  void EndSearches();

  // True when the directory part of `path`, as written, was listed to its end and held no entry
  // of its bare name.
  bool KnownAbsent(std::string_view path) const;

 private:
  // Names compared with ASCII letters folded, as a mask without wildcards matches them.
  struct FoldedHash {
    size_t operator()(std::string_view name) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };

  struct Folder {
    int error = 0;                 // the listing's refusal
    Listing listing;               // until EndSearches
    std::vector<uint32_t> hashes;  // every name's, sorted
    // Until EndSearches, each made on first use: the entries' indices in file order, the first
    // entry in file order of each folded name (the views are the entries' names), and the
    // wildcard patterns searched here.
    bool ordered = false;
    std::vector<uint32_t> order;
    bool folded = false;
    std::unordered_map<std::string_view, uint32_t, FoldedHash, FoldedEqual> first_folded;
    std::unordered_set<std::string, FoldedHash, FoldedEqual> patterns;
  };

  // The listing of `directory`, taken on first use, or that of another spelling of the same
  // directory.
  Folder& ListingOf(const std::string& directory);
  // The entries of a listed folder in file order.
  const std::vector<uint32_t>& InFileOrder(Folder& folder);
  // The first entry in file order whose name equals `name` with letters folded, or null.
  DirectoryEntry* FirstFolded(Folder& folder, std::string_view name);
  // The kind and size of a listed entry whose kind the listing left open; false when the entry
  // is gone.
  bool Resolve(const std::string& directory, DirectoryEntry& entry);

  Platform& platform_;
  std::deque<Folder> folders_;
  std::map<std::string, size_t, std::less<>> by_path_;  // each directory part as written
  std::unordered_map<DirectoryIdentity, size_t, DirectoryIdentityHash> by_identity_;
};

// The directory part of `path` (up to and including its last separator) on `platform`.
std::string_view DirectoryPart(const Platform& platform, std::string_view path);

}  // namespace mes
