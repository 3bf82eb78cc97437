// File names: which names a mask matches, the order in which matches are processed, and the name
// of the file that a tool writes for an input.
#pragma once

#include <string>
#include <string_view>

namespace mes {

// "*" stands for any run of characters, "?" for one character (a UTF-8 sequence, or a byte that
// is none); ASCII letters match in either case, every other byte only itself.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// True when the mask holds "*" or "?"; a mask without either names one file.
bool HasWildcards(std::string_view mask);

// Order of a file list: by the name up to its last "." with ASCII letters folded to upper case,
// then by the extension folded alike, then by the bytes. Comparing the part before the extension
// first gives a packer's scripts (a.scr, a.r.scr) and the unpacker's MES files (a.mes, a.r.mes)
// the same order, which the first-generation streams need. The library's order
// (lib/names/file_order.h, mes_compare_names), so that a tool over libmes takes files as the
// programs do.
bool FileOrderLess(std::string_view a, std::string_view b);

// `name` with its ASCII letters folded to upper case, every other byte as it is: the form in which
// names that differ only in the case of ASCII letters are equal.
std::string FoldedName(std::string_view name);

// Everything after the last "." of `name` is replaced by `extension`; a name without a "." gets
// "." and the extension appended (README -> README.scr).
std::string OutputName(std::string_view name, std::string_view extension);

}  // namespace mes
