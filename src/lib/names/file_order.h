// The order in which the programs take the files of one folder, and in which a tool must take
// them for first-generation files to agree with the programs' own.
//
// Names are compared as bare UTF-8 names (no folder): first the part up to the last "." with
// ASCII letters folded to upper case, then the extension after it folded alike, then, for names
// that are still equal, their bytes as they are. Comparing the part before the extension first
// gives a packer's scripts (a.scr, a.r.scr) and the unpacker's MES files (a.mes, a.r.mes) the
// same order: a folder of first-generation files unpacks in the order in which it was packed.
// Only ASCII letters fold; every other byte, UTF-8 included, compares by its value, so the order
// is the same on every system and in every locale.
#pragma once

#include <string_view>

namespace mes::names {

// Below zero when `a` comes before `b`, zero when they are the same bytes, above zero after.
// Exactly -1, 0 or 1.
int CompareFileNames(std::string_view a, std::string_view b);

}  // namespace mes::names
