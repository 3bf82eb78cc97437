// Splitting a whole command line, as Windows hands it to a program, into its items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mes {

// Items are separated by runs of blanks and control characters (every byte of code 32 or less;
// bytes of code 128 and above belong to items). A double quote opens a quoted stretch that runs to
// the next double quote or to the end of the line and may hold blanks; the quotes are dropped, and
// quoted and unquoted stretches that touch form one item. A pair of double quotes at the start of
// an item is skipped, so `""` alone is no item at all. A backslash is an ordinary byte. The first
// item is the program's own name.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace mes
