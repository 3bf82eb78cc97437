/*
 * Keeps matches as small records over one shared text arena and drops repeats through a hash
 * table. An entry refers by index to the latest directory record. Records of the same directory
 * share the index of the first one, and both hashing and comparing use that index, so a file
 * reached through two spellings of an identified directory is kept once.
 */
#include "frame/file_list.h"

#include <stdexcept>

namespace mes {
namespace {

// Offsets, lengths and indices are stored in 32 bits, so a larger value throws instead of wrapping
// round to other text.
uint32_t Narrow(size_t value) {
  if (value > UINT32_MAX) throw std::length_error("file list over 4 GiB of names");
  return static_cast<uint32_t>(value);
}

}  // namespace

void FileList::BeginDirectory(std::string_view directory, const DirectoryIdentity* identity) {
  // Masks of one directory (the shell's expansion of "*.mes" gives one mask per file) share it.
  if (!directories_.empty()) {
    const Folder& last = directories_.back();
    // The spelling counts as well as the identity, because Directory() returns the text as its
    // mask wrote it.
    if (Text(last.text_offset, last.text_length) == directory &&
        last.has_identity == (identity != nullptr) &&
        (identity == nullptr || last.identity == *identity)) {
      return;
    }
  }
  Folder record;
  record.text_offset = Narrow(arena_.size());
  record.text_length = Narrow(directory.size());
  record.same_as = Narrow(directories_.size());
  if (identity != nullptr) {
    record.has_identity = true;
    record.identity = *identity;
    // try_emplace keeps an existing value, so the first record wins: with d/ as record 0 and e/ as
    // 1, a ./d/ of the same identity as d/ becomes record 2 with same_as 0.
    record.same_as = first_by_identity_.try_emplace(*identity, record.same_as).first->second;
  } else {
    record.same_as =
        first_by_path_.try_emplace(std::string(directory), record.same_as).first->second;
  }
  arena_.append(directory);
  directories_.push_back(record);
}

size_t FileList::KeyHash(const Entry& entry) const {
  uint64_t hash = 14695981039346656037u;  // FNV-1a over the name, then the directory
  for (const char c : Text(entry.name_offset, entry.name_length))
    hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211u;
  hash = (hash ^ directories_[entry.directory].same_as) * 1099511628211u;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

bool FileList::SameKey(const Entry& a, const Entry& b) const {
  return directories_[a.directory].same_as == directories_[b.directory].same_as &&
         Text(a.name_offset, a.name_length) == Text(b.name_offset, b.name_length);
}

void FileList::Reserve() {
  // Staying at most half full leaves a free bucket to end each probe. With 64 buckets a 32nd match
  // still fits (64 <= 64); a 33rd (66) doubles the table to 128.
  if ((keyed_ + 1) * 2 <= buckets_.size()) return;
  std::vector<uint32_t> buckets(buckets_.empty() ? 64 : buckets_.size() * 2, 0);
  const size_t mask = buckets.size() - 1;
  for (const uint32_t bucket : buckets_) {
    if (bucket == 0) continue;
    size_t at = KeyHash(entries_[bucket - 1]) & mask;
    while (buckets[at] != 0)
      at = (at + 1) & mask;
    buckets[at] = bucket;
  }
  buckets_.swap(buckets);
}

void FileList::Add(std::string_view name, uint64_t size, const FileIdentity* identity) {
  if (directories_.empty()) BeginDirectory("", nullptr);
  Reserve();
  entries_.push_back(Entry{.size = size,
                           .name_offset = Narrow(arena_.size()),
                           .name_length = Narrow(name.size()),
                           .directory = Narrow(directories_.size() - 1),
                           .identified = identity != nullptr,
                           .identity = identity != nullptr ? *identity : FileIdentity{}});
  arena_.append(name);
  // Hashing and comparing read the name from the arena, so the entry and its text go in before it
  // is known whether they stay.
  const Entry& added = entries_.back();
  const size_t mask = buckets_.size() - 1;
  size_t at = KeyHash(added) & mask;
  for (; buckets_[at] != 0; at = (at + 1) & mask) {
    if (SameKey(entries_[buckets_[at] - 1], added)) {
      // A repeat: the first match stays, and this one leaves no trace.
      arena_.resize(added.name_offset);
      entries_.pop_back();
      return;
    }
  }
  buckets_[at] = Narrow(entries_.size());
  ++keyed_;
}

// The entry stays out of the hash table, so no later match is dropped as a repeat of it.
void FileList::AddRefusal(std::string_view mask, int error) {
  if (directories_.empty()) BeginDirectory("", nullptr);
  entries_.push_back(Entry{.size = 0,
                           .name_offset = Narrow(arena_.size()),
                           .name_length = Narrow(mask.size()),
                           .directory = Narrow(directories_.size() - 1),
                           .refusal = error,
                           .identified = false,
                           .identity = FileIdentity{}});
  arena_.append(mask);
}

// The view points into the arena, so adding to the list may invalidate it.
std::string_view FileList::Directory(size_t i) const {
  const Folder& directory = directories_[entries_[i].directory];
  return Text(directory.text_offset, directory.text_length);
}

std::string_view FileList::Name(size_t i) const {
  return Text(entries_[i].name_offset, entries_[i].name_length);
}

}  // namespace mes
