// Splitting a Windows command line into the program's name and its arguments.
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mes {
namespace {

// Runs SplitCommandLine over a table of lines and compares the whole list, so order and count
// matter too. The rows fix the rules: blanks, tabs and control bytes separate items outside
// quotes, quote marks group bytes and are dropped, and touching stretches join into one item. The
// program's name comes first and is split by the same rules as the arguments.
TEST(CommandLine, SplitsAtBlanksAndKeepsQuotedStretchesWhole) {
  using Items = std::vector<std::string>;
  // The line is a std::string so that a row can hold a NUL: the last one passes its length, 17,
  // because conversion from a plain literal would stop after "x.mes".
  const struct {
    const char* name;
    std::string line;
    Items items;
  } cases[] = {
      {"program alone", "mesexpand.exe", {"mesexpand.exe"}},
      {"one mask", "mesexpand.exe *.mes", {"mesexpand.exe", "*.mes"}},
      {"runs of blanks, tabs and control bytes",
       "  a.exe \t x.mes\x01\x1f y.mes  ",
       {"a.exe", "x.mes", "y.mes"}},
      {"quoted program path",
       "\"C:\\Program Files\\mes\\mescomp2.exe\" a.scr",
       {"C:\\Program Files\\mes\\mescomp2.exe", "a.scr"}},
      {"quoted mask with blanks", "a.exe \"my file.scr\"", {"a.exe", "my file.scr"}},
      {"quoted and unquoted stretches touching",
       "a.exe my\" \"file.\"scr\"",
       {"a.exe", "my file.scr"}},
      {"quote open to the end of the line",
       "a.exe \"open to the end",
       {"a.exe", "open to the end"}},
      {"empty quoted argument is skipped", "a.exe \"\" b.mes", {"a.exe", "b.mes"}},
      {"several empty quoted arguments", "a.exe \"\" \"\"   \"\"", {"a.exe"}},
      {"empty pair before a stretch is skipped", "a.exe \"\"b.mes", {"a.exe", "b.mes"}},
      {"empty pair inside an argument stays empty", "a.exe b\"\".mes", {"a.exe", "b.mes"}},
      {"lone quote at the end is an empty argument", "a.exe \"", {"a.exe", ""}},
      {"backslashes are ordinary bytes",
       "a.exe data\\\"x y\" c:\\dir\\",
       {"a.exe", "data\\x y", "c:\\dir\\"}},
      {"bytes of code 128 and above belong to arguments",
       "a.exe \xa0\xe9t\xe9.scr\xff",
       {"a.exe", "\xa0\xe9t\xe9.scr\xff"}},
      {"nothing at all", "", {}},
      {"blanks only", " \t ", {}},
      {"NUL ends the line", std::string("a.exe x.mes\0y.mes", 17), {"a.exe", "x.mes"}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row failed.
    EXPECT_EQ(SplitCommandLine(c.line), c.items) << c.name;
  }
}

}  // namespace
}  // namespace mes
