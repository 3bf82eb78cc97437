// OutputCollision: two matches of a run whose outputs would get one name in one output directory.
//
// Where every output goes into one directory (-o DIR), two inputs of one bare name from two
// folders (a/x.scr and b/x.scr), or two that differ only in what follows the last "." (x.scr and
// x.SCR), would write the same output, the second over the first. The run looks for such a pair
// before it writes anything. Where the system takes names that differ only in case for one name
// (Windows), X.scr and x.scr collide too; only ASCII letters are folded, as in the masks.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "frame/file_list.h"

namespace mes {

struct OutputCollision {
  size_t first = 0;   // the earlier match of the list
  size_t second = 0;  // the later one, whose output would replace the first one's
};

// The collision among the outputs of `files` (every output named by OutputName with `extension`)
// whose later match comes first in the list, with the first match before it that shares its
// output name; none when all names differ. The refusals of the list take no part.
std::optional<OutputCollision> FindOutputCollision(const FileList& files,
                                                   std::string_view extension, bool ignore_case);

}  // namespace mes
