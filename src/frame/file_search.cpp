#include "frame/file_search.h"

#include <algorithm>

#include "frame/file_names.h"

namespace mes {
namespace {

uint32_t NameHash(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name)
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace

std::string_view DirectoryPart(const Platform& platform, std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !platform.IsSeparator(path[end - 1]))
    --end;
  return path.substr(0, end);
}

FileSearch::Folder& FileSearch::ListingOf(const std::string& directory) {
  if (const auto it = folders_.find(directory); it != folders_.end()) return it->second;
  Folder& folder = folders_[directory];
  folder.error = platform_.ListDirectory(directory, folder.listing);
  if (folder.error != 0) {
    folder.listing.entries.clear();
    return folder;
  }
  folder.hashes.reserve(folder.listing.entries.size());
  for (const DirectoryEntry& entry : folder.listing.entries)
    folder.hashes.push_back(NameHash(entry.name));
  std::sort(folder.hashes.begin(), folder.hashes.end());
  return folder;
}

bool FileSearch::Resolve(const std::string& directory, DirectoryEntry& entry) {
  if (entry.kind != EntryKind::kUnknown) return true;
  DirectoryEntry found;
  if (platform_.LookUp(directory, entry.name, found) != 0) return false;
  entry.kind = found.kind;
  entry.size = found.size;
  return true;
}

void FileSearch::Find(std::string_view mask, FileList& matches) {
  const std::string directory(DirectoryPart(platform_, mask));
  const std::string_view pattern = mask.substr(directory.size());
  if (pattern.empty()) return;

  if (HasWildcards(pattern)) {
    Folder& folder = ListingOf(directory);
    if (folder.error != 0) {
      // Not an empty folder: one that could not be read, which fails the run at its turn.
      matches.BeginDirectory(directory, nullptr);
      matches.AddRefusal(pattern, folder.error);
      return;
    }
    matches.BeginDirectory(directory, &folder.listing.identity);
    for (DirectoryEntry& entry : folder.listing.entries) {
      if (entry.hidden || entry.system || !WildcardMatch(pattern, entry.name)) continue;
      if (!Resolve(directory, entry) || entry.kind != EntryKind::kRegular) continue;
      matches.Add(entry.name, entry.size);
    }
    return;
  }

  // One entry: of exactly that name, else the first one equal to it with letters folded.
  const auto add = [&](const DirectoryEntry& entry, const DirectoryIdentity* identity) {
    matches.BeginDirectory(directory, identity);
    matches.Add(entry.name, entry.kind == EntryKind::kRegular ? entry.size : 0);
  };
  DirectoryIdentity identity;
  const bool identified = platform_.IdentifyDirectory(directory, identity) == 0;
  DirectoryEntry exact;
  if (platform_.LookUp(directory, pattern, exact) == 0 && exact.name == pattern) {
    return add(exact, identified ? &identity : nullptr);
  }
  Folder& folder = ListingOf(directory);
  DirectoryEntry* first = nullptr;
  for (DirectoryEntry& entry : folder.listing.entries) {
    if (!WildcardMatch(pattern, entry.name)) continue;  // no wildcards: equal but for case
    if (first == nullptr || FileOrderLess(entry.name, first->name)) first = &entry;
  }
  if (first != nullptr) {
    // One that is gone since the listing is still the one named; its turn reports it.
    Resolve(directory, *first);
    return add(*first, &folder.listing.identity);
  }
  // Nothing of that name: the name as written stands for it, and its turn reports it.
  DirectoryEntry missing;
  missing.name = pattern;
  missing.kind = EntryKind::kOther;
  add(missing, identified ? &identity : nullptr);
}

void FileSearch::EndSearches() {
  for (auto& [directory, folder] : folders_) {
    folder.listing.entries.clear();
    folder.listing.entries.shrink_to_fit();
  }
}

bool FileSearch::KnownAbsent(std::string_view path) const {
  const std::string_view directory = DirectoryPart(platform_, path);
  const auto it = folders_.find(directory);
  if (it == folders_.end() || it->second.error != 0) return false;
  const std::vector<uint32_t>& hashes = it->second.hashes;
  return !std::binary_search(hashes.begin(), hashes.end(),
                             NameHash(path.substr(directory.size())));
}

}  // namespace mes
