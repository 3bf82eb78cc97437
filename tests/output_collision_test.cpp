// Two matches whose outputs would get one name in one output directory, by bytes and with ASCII
// letters folded.
#include "frame/output_collision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mes {
namespace {

struct Case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> matches;  // directory, name; in list order
  bool ignore_case;
  std::optional<std::pair<size_t, size_t>> collision;
};

TEST(OutputCollision, FindsTheEarliestPairOfOneOutputName) {
  const Case cases[] = {
      {"all names differ", {{"", "a.scr"}, {"", "b.scr"}, {"d/", "c.scr"}}, false, std::nullopt},
      {"one name in two folders", {{"a/", "x.scr"}, {"b/", "x.scr"}}, false, std::pair{0, 1}},
      {"names that differ after the last dot",
       {{"", "x.scr"}, {"", "y.scr"}, {"", "x.SCR"}},
       false,
       std::pair{0, 2}},
      {"a name without a dot and one with", {{"", "x"}, {"", "x.txt"}}, false, std::pair{0, 1}},
      {"only the last dot counts",
       {{"", "a.b.scr"}, {"", "a.scr"}, {"", "a.b"}},
       false,
       std::pair{1, 2}},
      {"case apart by bytes", {{"a/", "X.scr"}, {"b/", "x.scr"}}, false, std::nullopt},
      {"case folded", {{"a/", "X.scr"}, {"b/", "x.scr"}}, true, std::pair{0, 1}},
      // Letters beyond ASCII only match themselves.
      {"non-ASCII letters are not folded",
       {{"a/", "\xC3\xA9.scr"}, {"b/", "\xC3\x89.scr"}},
       true,
       std::nullopt},
      // The pair whose later match comes first, with the first match of its name.
      {"earliest second match",
       {{"a/", "p.scr"}, {"a/", "q.scr"}, {"b/", "q.scr"}, {"b/", "p.scr"}, {"c/", "q.scr"}},
       false,
       std::pair{1, 2}},
      {"three of one name", {{"a/", "r"}, {"b/", "r"}, {"c/", "r"}}, false, std::pair{0, 1}},
  };
  for (const Case& c : cases) {
    FileList files;
    for (const auto& [directory, name] : c.matches) {
      files.BeginDirectory(directory, nullptr);
      files.Add(name, 1);
    }
    const std::optional<OutputCollision> found = FindOutputCollision(files, "mes", c.ignore_case);
    ASSERT_EQ(found.has_value(), c.collision.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->first, c.collision->first) << c.what;
    EXPECT_EQ(found->second, c.collision->second) << c.what;
  }
}

// A folder that could not be listed stands in the list by its mask, which names no output.
TEST(OutputCollision, RefusalsTakeNoPart) {
  FileList files;
  files.BeginDirectory("a/", nullptr);
  files.AddRefusal("x.scr", 13);
  files.BeginDirectory("b/", nullptr);
  files.AddRefusal("x.scr", 13);
  files.Add("y.scr", 1);
  EXPECT_FALSE(FindOutputCollision(files, "mes", false).has_value());
  files.BeginDirectory("c/", nullptr);
  files.Add("y.scr", 1);
  const std::optional<OutputCollision> found = FindOutputCollision(files, "mes", false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, 2u);
  EXPECT_EQ(found->second, 3u);
}

}  // namespace
}  // namespace mes
