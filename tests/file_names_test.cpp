// Mask matching and the order in which the frame takes the files.
#include "frame/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/file_names.h"

namespace mes {
namespace {

TEST(Wildcard, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.scr", "intro.scr", true},
      {"*.scr", "START.SCR", true},
      {"*.scr", "a.Scr", true},
      {"*.scr", "a.scrx", false},
      {"*.scr", "scr", false},
      {"*.scr", ".scr", true},
      {"?.mes", "a.mes", true},
      {"?.mes", "ab.mes", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "anything", true},
      {"START.SCR", "start.scr", true},
      {"*.*", "README", false},
      {"**x", "x", true},
      {"\xe9*.scr", "\xe9t\xe9.scr", true},
      {"\xe9*.scr", "\xc9t\xe9.scr", false},
      // "?" is one character of UTF-8, whatever its length; "*" never splits one.
      {"caf?.scr", "café.scr", true},
      {"?????1.scr", "Глава1.scr", true},
      {"????1.scr", "Глава1.scr", false},
      {"??????1.scr", "Глава1.scr", false},
      {"?.scr", "😀.scr", true},
      {"*??", "é", false},
      {"*?", "é", true},
      {"?", "\xff", true},  // a byte that is no UTF-8 is a character of its own
      {"??", "\xc3\xa9", false},
      // Only ASCII letters fold, and a multi-byte letter is never taken for an ASCII one.
      {"CAFÉ.scr", "café.scr", false},
      {"ア*.scr", "ヂイ.scr", false},
      {"ア*.scr", "アイ.scr", true},
      {"ソ*.scr", "ソース.scr", true},
      {"表*.scr", "表紙.scr", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return FileOrderLess(a, b); });
  return names;
}

TEST(Wildcard, OrderFoldsCaseAndIsTheSameForScriptsAndTheirMesFiles) {
  const std::vector<std::string> scripts = {"b.scr", "A.SCR",  "a.r.scr", "a_b.scr",
                                            "C.scr", "README", "a.SCR",   "a.scr"};
  const std::vector<std::string> sorted = Sorted(scripts);
  EXPECT_EQ(sorted, (std::vector<std::string>{"A.SCR", "a.SCR", "a.scr", "a.r.scr", "a_b.scr",
                                              "b.scr", "C.scr", "README"}));
  // Packing then unpacking in one folder: the MES files come in the order of their scripts.
  std::vector<std::string> mes;
  for (const std::string& name : sorted)
    mes.push_back(OutputName(name, "mes"));
  mes.erase(std::unique(mes.begin(), mes.end()), mes.end());  // A.SCR, a.SCR, a.scr collide
  EXPECT_EQ(Sorted(mes), mes);
}

TEST(OutputName, ReplacesWhatFollowsTheLastDot) {
  EXPECT_EQ(OutputName("START.SCR", "mes"), "START.mes");
  EXPECT_EQ(OutputName("a.b.scr", "mes"), "a.b.mes");
  EXPECT_EQ(OutputName(".scr", "mes"), ".mes");
  EXPECT_EQ(OutputName("name.", "scr"), "name.scr");
  EXPECT_EQ(OutputName("README", "scr"), "README.scr");
  const std::string long_name = std::string(300, 'x') + ".scr";
  EXPECT_EQ(OutputName(long_name, "mes"), std::string(300, 'x') + ".mes");
}

}  // namespace
}  // namespace mes
