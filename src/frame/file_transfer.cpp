/*
 * Reads inputs whole while checking that their length holds, and names and cleans up temporary
 * outputs. HiddenNames builds names from a process number and a shared counter;
 * TemporaryNameProcess takes them apart again, which lets RemoveLeftovers tell whose file it
 * found. The builder and the parser must therefore agree on the format.
 */
#include "frame/file_transfer.h"

namespace mes {

int ReadWhole(Input& input, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < into.size()) {
    size_t got = 0;
    // A read may deliver less than asked, so each pass continues where the last one stopped.
    if (const int error = input.Read(into.subspan(done), got); error != 0) return error;
    if (got == 0) return kShortRead;
    done += got;
  }
  // The end of the file must follow: then its length is exactly what was read.
  uint8_t probe = 0;
  // An empty `into` skips the loop and comes straight here, so an empty file passes and a longer
  // one counts as changed.
  size_t got = 0;
  if (const int error = input.Read(std::span<uint8_t>(&probe, 1), got); error != 0) return error;
  return got == 0 ? 0 : kInputChanged;
}

int CheckUnchanged(Input& input, uint64_t size) {
  uint64_t now = 0;
  if (const int error = input.Length(now); error != 0) return error;
  return now == size ? 0 : kInputChanged;
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".mes-output-";

// The number that `digits` spell (no sign, no leading zero, at most 19 digits), or 0.
uint64_t Number(std::string_view digits) {
  // Nineteen digits stay below 2^64, so the sum cannot overflow.
  if (digits.empty() || digits.size() > 19 || digits[0] == '0') return 0;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

uint64_t TemporaryNameProcess(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  name.remove_prefix(kTemporaryPrefix.size());
  const size_t dash = name.find('-');
  // Both numbers must parse: ".mes-output-4211-7" gives 4211, while a missing or non-numeric last
  // part gives 0.
  if (dash == std::string_view::npos || Number(name.substr(dash + 1)) == 0) return 0;
  return Number(name.substr(0, dash));
}

void RemoveLeftovers(Platform& platform, const std::string& directory) {
  Listing listing;
  if (platform.ListDirectory(directory, listing) != 0) return;
  const uint64_t self = platform.ProcessId();
  for (const DirectoryEntry& entry : listing.entries) {
    if (entry.kind == EntryKind::kDirectory || entry.kind == EntryKind::kOther) continue;
    const uint64_t process = TemporaryNameProcess(entry.name);
    // This run's own files are skipped because its other threads may still be writing them.
    if (process == 0 || process == self || platform.ProcessAlive(process)) continue;
    const std::string path = directory + entry.name;
    bool owned = false;
    if (platform.Owned(path, owned) != 0 || !owned) continue;
    platform.RemoveFile(path);
  }
}

bool HiddenNames::Next(std::string& path) {
  if (attempts_ >= kAttempts) return false;
  ++attempts_;
  path.assign(directory_);
  // Must equal kTemporaryPrefix, or RemoveLeftovers would not recognize these names.
  path += ".mes-output-";
  path += std::to_string(process_);
  path += '-';
  // The atomic increment hands each thread a different number, even when two write to the same
  // directory.
  path += std::to_string(++counter_);
  return true;
}

}  // namespace mes
