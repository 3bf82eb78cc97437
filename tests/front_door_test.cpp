// The usage text of each tool, as the table of the front door lays it out for it.
#include "frame/front_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/tool_settings.h"

namespace mes {
namespace {

// Ends every line with a newline, the last one too, so a search for text plus "\n" matches only
// where a line ends.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// The three flags say whether the tool's usage must name --best, --list and --keep-order; false
// means the option must be absent.
struct UsageCase {
  const ToolSettings* settings;
  bool best;
  bool list;
  bool keep_order;
};

TEST(FrontDoor, UsageNamesTheOptionsOfItsToolAndNoOthers) {
  for (const UsageCase& c : {UsageCase{&kMescomp2Settings, true, false, true},
                             UsageCase{&kMescompSettings, false, false, false},
                             UsageCase{&kMesexpandSettings, false, true, true}}) {
    for (const bool slash : {false, true}) {
      // A copy, because the table's settings are const and the next line changes the flag.
      ToolSettings settings = *c.settings;
      settings.slash_question_mark_help = slash;
      const std::string text = Joined(UsageLines(settings));
      const std::string name(settings.name);
      SCOPED_TRACE(name + (slash ? " with /?" : ""));
      // Searching backwards from index 0 can match only at the start, so this is a prefix test;
      // the space rejects a longer name that begins the same.
      EXPECT_EQ(text.rfind("Usage: " + name + " ", 0), 0u) << text;
      // Every name of the table is filled in.
      EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << text;
      EXPECT_NE(text.find(std::string(settings.default_mask)), std::string::npos);
      std::string output = ".";
      output += settings.output_extension;
      EXPECT_NE(text.find(output + " file"), std::string::npos);
      // Comparing two bools fails both for a missing option and for one that doesn't belong.
      EXPECT_EQ(text.find("--best") != std::string::npos, c.best);
      EXPECT_EQ(text.find("--list") != std::string::npos, c.list);
      EXPECT_EQ(text.find("--keep-order") != std::string::npos, c.keep_order);
      EXPECT_EQ(text.find("FOLDER") != std::string::npos, settings.whole_folders);
      // The newline keeps "-h, --help" from matching when ", /?" follows it.
      EXPECT_NE(text.find(slash ? "-h, --help, /?\n" : "-h, --help\n"), std::string::npos);
      EXPECT_NE(text.find("Exit code 0 on success, 1 on failure.\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace mes
