#include "frame/file_list.h"

#include <algorithm>
#include <stdexcept>

#include "frame/file_names.h"

namespace mes {
namespace {

uint32_t Narrow(size_t value) {
  if (value > UINT32_MAX) throw std::length_error("file list over 4 GiB of names");
  return static_cast<uint32_t>(value);
}

}  // namespace

void FileList::BeginDirectory(std::string_view directory, const DirectoryIdentity* identity) {
  // Masks of one directory (the shell's expansion of "*.mes" gives one mask per file) share it.
  if (!directories_.empty()) {
    const Folder& last = directories_.back();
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
  }
  for (size_t i = 0; i < directories_.size(); ++i) {
    const Folder& other = directories_[i];
    const bool same =
        identity != nullptr
            ? other.has_identity && other.identity == *identity
            : !other.has_identity && Text(other.text_offset, other.text_length) == directory;
    if (same) {
      record.same_as = other.same_as;
      break;
    }
  }
  arena_.append(directory);
  directories_.push_back(record);
}

void FileList::Add(std::string_view name, uint64_t size) {
  if (directories_.empty()) BeginDirectory("", nullptr);
  entries_.push_back(Entry{.size = size,
                           .name_offset = Narrow(arena_.size()),
                           .name_length = Narrow(name.size()),
                           .directory = Narrow(directories_.size() - 1)});
  arena_.append(name);
}

void FileList::AddRefusal(std::string_view mask, int error) {
  Add(mask, 0);
  entries_.back().refusal = error;
}

std::string_view FileList::Directory(size_t i) const {
  const Folder& directory = directories_[entries_[i].directory];
  return Text(directory.text_offset, directory.text_length);
}

std::string_view FileList::Name(size_t i) const {
  return Text(entries_[i].name_offset, entries_[i].name_length);
}

void FileList::SortFrom(size_t begin) {
  // Names of one directory differ, so no two matches of one search compare equal.
  std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(begin), entries_.end(),
            [this](const Entry& a, const Entry& b) {
              return FileOrderLess(Text(a.name_offset, a.name_length),
                                   Text(b.name_offset, b.name_length));
            });
}

void FileList::DropRepeats() {
  // Indices in the order of (directory, name, position): a repeat follows its first match.
  std::vector<uint32_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<uint32_t>(i);
  const auto key = [this](uint32_t i) {
    const Entry& e = entries_[i];
    return std::pair{directories_[e.directory].same_as, Text(e.name_offset, e.name_length)};
  };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto key_a = key(a);
    const auto key_b = key(b);
    return key_a != key_b ? key_a < key_b : a < b;
  });
  std::vector<bool> repeat(entries_.size());
  for (size_t k = 1; k < order.size(); ++k) {
    if (key(order[k]) == key(order[k - 1])) repeat[order[k]] = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!repeat[i]) entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
}

}  // namespace mes
