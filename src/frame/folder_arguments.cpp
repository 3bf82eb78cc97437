/*
 * Tells folder arguments from files and masks, and gathers the files of whole folders for a run.
 * Every folder that an argument names or lies in is searched with the default mask first. The
 * remaining arguments are then checked against those matches, and the first one that would add a
 * file refuses the run.
 */
#include "frame/folder_arguments.h"

#include <map>
#include <unordered_map>

#include "frame/file_names.h"

namespace mes {

std::optional<std::string> FolderOf(Platform& platform, std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  // A trailing separator settles it without asking the platform, so a missing folder written this
  // way still counts as a folder.
  if (platform.IsSeparator(argument.back())) return std::string(argument);
  if (HasWildcards(argument)) return std::nullopt;
  const std::string path(argument);
  EntryKind kind = EntryKind::kUnknown;
  if (platform.Examine(path, kind) != 0 || kind != EntryKind::kDirectory) return std::nullopt;
  return path + platform.PathSeparator();
}

std::string MaskOf(Platform& platform, std::string_view argument, std::string_view default_mask) {
  std::optional<std::string> folder = FolderOf(platform, argument);
  if (!folder) return std::string(argument);
  *folder += default_mask;
  return std::move(*folder);
}

WholeFolders TakeWholeFolders(Platform& platform, FileSearch& search,
                              std::span<const std::string_view> arguments,
                              std::string_view default_mask) {
  WholeFolders run;
  // Each folder once: by identity, or by its path as written where it has none (it is missing).
  std::unordered_map<DirectoryIdentity, size_t, DirectoryIdentityHash> by_identity;
  std::map<std::string, size_t> by_path;
  const auto folder_index = [&](std::string directory) {
    DirectoryIdentity identity;
    const size_t next = run.folders.size();
    const size_t index = platform.IdentifyDirectory(directory, identity) == 0
                             ? by_identity.try_emplace(identity, next).first->second
                             : by_path.try_emplace(directory, next).first->second;
    // An index equal to `next` means that the identity or path was new, so its folder is appended
    // at exactly that index.
    if (index == next) {
      run.folders.push_back({.directory = std::move(directory), .through_files = true});
    }
    return index;
  };
  std::vector<std::string_view> named;
  for (const std::string_view argument : arguments) {
    const std::optional<std::string> folder = FolderOf(platform, argument);
    const size_t index =
        folder_index(folder ? *folder : std::string(DirectoryPart(platform, argument)));
    if (folder) {
      // A folder argument overrides file arguments in either order: "d/a.mes" and "d/" share one
      // record, which ends up false.
      run.folders[index].through_files = false;
    } else {
      named.push_back(argument);
    }
  }

  // A folder that cannot be listed ends the run before any other folder is packed.
  for (const WholeFolders::Folder& folder : run.folders) {
    const size_t before = run.files.size();
    search.Find(folder.directory + std::string(default_mask), run.files);
    // A directory that cannot be listed adds exactly one entry, a refusal, in place of its
    // matches.
    if (run.files.size() == before + 1 && run.files.Refusal(before) != 0) {
      run.refused = folder.directory;
      run.refused_error = run.files.Refusal(before);
      run.refused_folder = true;
      return run;
    }
  }

  // Whatever a named file or mask adds to the folders' matches is no part of them.
  FileList probe = run.files;
  // The copy brings its table of repeats along, so a named file that the folders already matched
  // adds nothing and the inner loop has nothing to visit.
  for (const std::string_view mask : named) {
    const size_t before = probe.size();
    search.Find(mask, probe);
    for (size_t i = before; i < probe.size(); ++i) {
      if (probe.Refusal(i) != 0) continue;
      const std::string directory(probe.Directory(i));
      run.refused = directory + std::string(probe.Name(i));
      DirectoryEntry entry;
      // Find also yields an entry for a name that does not exist. The lookup tells the cases
      // apart: 0 means that the entry exists but is not among the folders' matches.
      run.refused_error = platform.LookUp(directory, probe.Name(i), entry);
      return run;
    }
  }
  return run;
}

}  // namespace mes
