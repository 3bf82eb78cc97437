#pragma once

#include <string_view>

namespace mes {

// "*" stands for any run of bytes, "?" for one byte; ASCII letters match in either case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Order of a file list: names with ASCII letters folded to upper case, ties by their bytes.
bool NameLess(std::string_view a, std::string_view b);

}  // namespace mes
