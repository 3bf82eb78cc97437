#include "frame/file_search.h"

#include <algorithm>
#include <numeric>

#include "frame/file_names.h"

namespace mes {
namespace {

uint32_t NameHash(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name)
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

uint8_t FoldedByte(char c) {
  const auto u = static_cast<uint8_t>(c);
  return u >= 'a' && u <= 'z' ? static_cast<uint8_t>(u - 'a' + 'A') : u;
}

}  // namespace

size_t FileSearch::FoldedHash::operator()(std::string_view name) const {
  uint64_t hash = 14695981039346656037u;  // FNV-1a over the folded bytes
  for (const char c : name)
    hash = (hash ^ FoldedByte(c)) * 1099511628211u;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

bool FileSearch::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldedByte(x) == FoldedByte(y);
         });
}

std::string_view DirectoryPart(const Platform& platform, std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !platform.IsSeparator(path[end - 1]))
    --end;
  return path.substr(0, end);
}

FileSearch::Folder& FileSearch::ListingOf(const std::string& directory) {
  if (const auto it = by_path_.find(directory); it != by_path_.end()) return folders_[it->second];
  // Another spelling of a directory that was listed already takes that listing.
  DirectoryIdentity identity;
  const bool identified = platform_.IdentifyDirectory(directory, identity) == 0;
  if (identified) {
    if (const auto same = by_identity_.find(identity); same != by_identity_.end()) {
      by_path_.emplace(directory, same->second);
      return folders_[same->second];
    }
  }
  const size_t index = folders_.size();
  Folder& folder = folders_.emplace_back();
  by_path_.emplace(directory, index);
  folder.error = platform_.ListDirectory(directory, folder.listing);
  if (folder.error != 0) {
    folder.listing.entries.clear();
    return folder;
  }
  // Only a listing of the directory that the identity named stands for the other spellings.
  if (identified && folder.listing.identity == identity) by_identity_.emplace(identity, index);
  folder.hashes.reserve(folder.listing.entries.size());
  for (const DirectoryEntry& entry : folder.listing.entries)
    folder.hashes.push_back(NameHash(entry.name));
  std::sort(folder.hashes.begin(), folder.hashes.end());
  return folder;
}

const std::vector<uint32_t>& FileSearch::InFileOrder(Folder& folder) {
  if (folder.ordered) return folder.order;
  folder.ordered = true;
  const std::vector<DirectoryEntry>& entries = folder.listing.entries;
  folder.order.resize(entries.size());
  std::iota(folder.order.begin(), folder.order.end(), uint32_t{0});
  // Names of one directory differ, so no two entries compare equal.
  std::sort(folder.order.begin(), folder.order.end(), [&](uint32_t a, uint32_t b) {
    return FileOrderLess(entries[a].name, entries[b].name);
  });
  return folder.order;
}

DirectoryEntry* FileSearch::FirstFolded(Folder& folder, std::string_view name) {
  std::vector<DirectoryEntry>& entries = folder.listing.entries;
  if (!folder.folded) {
    folder.folded = true;
    folder.first_folded.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const auto [it, added] = folder.first_folded.try_emplace(entries[i].name, i);
      if (!added && FileOrderLess(entries[i].name, entries[it->second].name)) it->second = i;
    }
  }
  const auto it = folder.first_folded.find(name);
  return it == folder.first_folded.end() ? nullptr : &entries[it->second];
}

bool FileSearch::Resolve(const std::string& directory, DirectoryEntry& entry) {
  if (entry.kind != EntryKind::kUnknown) return true;
  DirectoryEntry found;
  if (platform_.LookUp(directory, entry.name, found) != 0) return false;
  entry.kind = found.kind;
  entry.size = found.size;
  entry.identified = found.identified;
  entry.identity = found.identity;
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
    // Everything that a pattern searched here before matched is in the list already.
    if (!folder.patterns.emplace(pattern).second) return;
    matches.BeginDirectory(directory, &folder.listing.identity);
    const std::string* previous = nullptr;
    for (const uint32_t i : InFileOrder(folder)) {
      DirectoryEntry& entry = folder.listing.entries[i];
      if (entry.hidden || entry.system || !WildcardMatch(pattern, entry.name)) continue;
      if (!Resolve(directory, entry) || entry.kind != EntryKind::kRegular) continue;
      // One name for two entries (a system that shows names it cannot convert alike): neither
      // can be told from the other by its name.
      if (previous != nullptr && *previous == entry.name) {
        matches.AddRefusal(entry.name, kNameTwice);
        return;
      }
      previous = &entry.name;
      matches.Add(entry.name, entry.size, entry.identified ? &entry.identity : nullptr);
    }
    return;
  }

  // One entry: of exactly that name, else the first one equal to it with letters folded.
  const auto add = [&](const DirectoryEntry& entry, const DirectoryIdentity* identity) {
    matches.BeginDirectory(directory, identity);
    const bool regular = entry.kind == EntryKind::kRegular;
    matches.Add(entry.name, regular ? entry.size : 0,
                regular && entry.identified ? &entry.identity : nullptr);
  };
  DirectoryIdentity identity;
  const bool identified = platform_.IdentifyDirectory(directory, identity) == 0;
  // The name that the system found, which is the one written where names are bytes, and may
  // differ where the system ignores case or drops a trailing "." (Windows).
  DirectoryEntry exact;
  if (platform_.LookUp(directory, pattern, exact) == 0 &&
      (exact.name == pattern || platform_.NamesIgnoreCase())) {
    return add(exact, identified ? &identity : nullptr);
  }
  Folder& folder = ListingOf(directory);
  if (DirectoryEntry* first = FirstFolded(folder, pattern); first != nullptr) {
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
  for (Folder& folder : folders_) {
    folder.first_folded = {};
    folder.patterns = {};
    folder.order = {};
    folder.listing.entries = {};
  }
}

bool FileSearch::KnownAbsent(std::string_view path) const {
  const std::string_view directory = DirectoryPart(platform_, path);
  const auto it = by_path_.find(directory);
  if (it == by_path_.end()) return false;
  const Folder& folder = folders_[it->second];
  if (folder.error != 0) return false;
  return !std::binary_search(folder.hashes.begin(), folder.hashes.end(),
                             NameHash(path.substr(directory.size())));
}

}  // namespace mes
