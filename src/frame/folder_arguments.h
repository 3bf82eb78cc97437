// FolderArguments: what a folder named on the command line stands for.
//
// A folder means the tool's default mask in it, not in its subfolders: "scripts", "scripts/" and
// "C:\game\scripts" (as a drop on a Windows program gives it) are "scripts/*.scr" for a packer,
// whoever names it, so the shell's expansion of "*" also takes the scripts of the subfolders it
// names. An argument names a folder when it ends in a separator (on Windows also "D:", the
// drive's current folder) or when it has no wildcards and names a directory or a link to one.
// Its matches are those of any mask with a folder part: outputs beside the inputs, or in -o DIR.
//
// A tool whose files lean on the files before them in their folder (ToolSettings::whole_folders)
// takes whole folders only, so that no run packs part of a folder: a folder argument is that
// folder, and a file or a mask stands for the whole folder that holds it. Each folder is taken
// once, where the arguments first name it (by identity: "d", "./d/" and a link to d are one
// folder), with every match of the default mask there. A named file that no folder's default mask
// takes (another extension, a hidden name, a file that is not there) would be left untouched: the
// run is refused before anything is packed, as it is for a folder that cannot be listed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/file_list.h"
#include "frame/file_search.h"
#include "frame/platform.h"

namespace mes {

// The directory part, ending in a separator, of the folder that `argument` names, or nullopt
// when it names none.
std::optional<std::string> FolderOf(Platform& platform, std::string_view argument);

// The mask that `argument` stands for: itself, or `default_mask` in the folder that it names.
std::string MaskOf(Platform& platform, std::string_view argument, std::string_view default_mask);

// What a run that takes whole folders makes of its arguments.
struct WholeFolders {
  FileList files;  // the matches of the default mask, folder after folder
  // Each folder once, in the order in which the arguments first name it: its directory part as
  // written ("" for the current folder), and whether a file or mask alone made it part of the
  // run (no argument named the folder itself).
  struct Folder {
    std::string directory;
    bool through_files = false;
  };
  std::vector<Folder> folders;
  // The first named file that no folder's default mask takes, as written, with the platform's
  // number when nothing of that name is there (else 0); or the first folder that cannot be
  // listed, with the listing's refusal. Empty when there is none.
  std::string refused;
  int refused_error = 0;
  bool refused_folder = false;
};

// The folders of `arguments` (never empty) and the default mask's matches in each, searched with
// `search`.
WholeFolders TakeWholeFolders(Platform& platform, FileSearch& search,
                              std::span<const std::string_view> arguments,
                              std::string_view default_mask);

}  // namespace mes
