#pragma once

#include <string_view>

namespace mes {

// "*" stands for any run of bytes, "?" for one byte; ASCII letters match in either case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Order of a file list: by the name up to its last "." with ASCII letters folded to upper case,
// then by the extension folded alike, then by the bytes. Comparing the part before the extension
// first gives a packer's scripts (a.r.scr, a.scr) and the unpacker's MES files (a.r.mes, a.mes)
// the same order, which the first-generation streams need.
bool FileOrderLess(std::string_view a, std::string_view b);

}  // namespace mes
