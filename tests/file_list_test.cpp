// The list of matches: in the order they were added, one match per directory entry across
// searches.
#include "frame/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mes {
namespace {

std::vector<std::string> Paths(const FileList& list) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < list.size(); ++i) {
    paths.push_back(std::string(list.Directory(i)) + std::string(list.Name(i)) + ":" +
                    std::to_string(list.Size(i)));
  }
  return paths;
}

TEST(FileList, KeepsTheFirstMatchOfEachEntry) {
  const DirectoryIdentity here{.device = 1, .inode = 10};
  const DirectoryIdentity data{.device = 1, .inode = 20};
  const DirectoryIdentity other_device{.device = 2, .inode = 20};
  FileList list;
  list.BeginDirectory("", &here);
  list.Add("b.scr", 1);
  list.Add("a.scr", 2);
  list.BeginDirectory("data/", &data);
  list.Add("a.scr", 3);
  list.BeginDirectory("", &here);  // a second mask over the current directory
  list.Add("a.scr", 2);
  list.Add("c.scr", 4);
  list.BeginDirectory("./data/", &data);  // the same directory by another path
  list.Add("a.scr", 3);
  list.Add("A.scr", 5);  // another entry: names differ in case
  list.BeginDirectory("mnt/", &other_device);
  list.Add("a.scr", 6);
  list.BeginDirectory("gone/", nullptr);  // could not be listed: known by its path only
  list.Add("x.scr", 0);
  list.BeginDirectory("gone/", nullptr);
  list.Add("x.scr", 0);
  list.BeginDirectory("gone2/", nullptr);
  list.Add("x.scr", 0);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"b.scr:1", "a.scr:2", "data/a.scr:3", "c.scr:4",
                                                   "./data/A.scr:5", "mnt/a.scr:6", "gone/x.scr:0",
                                                   "gone2/x.scr:0"}));
}

TEST(FileList, ManyMatchesKeepTheirNames) {
  FileList list;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "file-" + std::to_string(i * 7919 % 3000) + ".mes";
    list.BeginDirectory(i % 3 == 0 ? "" : "sub/", nullptr);
    list.Add(name, static_cast<uint64_t>(i));
    expected.push_back(std::string(i % 3 == 0 ? "" : "sub/") + name + ":" + std::to_string(i));
  }
  EXPECT_EQ(Paths(list), expected);
}

// Repeats are found among thousands of matches, across the table's growth, whichever path
// leads to their directory; what is new among them keeps its place.
TEST(FileList, ManyRepeatsAreDroppedAndNewMatchesKeepTheirOrder) {
  const DirectoryIdentity here{.device = 1, .inode = 10};
  const DirectoryIdentity data{.device = 1, .inode = 20};
  FileList list;
  std::vector<std::string> expected;
  const auto name = [](char letter, int i) { return letter + std::to_string(i) + ".scr"; };
  for (int i = 0; i < 2000; ++i) {
    const std::string directory = i % 2 == 0 ? "" : "data/";
    list.BeginDirectory(directory, i % 2 == 0 ? &here : &data);
    list.Add(name('f', i), 1);
    expected.push_back(directory + name('f', i) + ":1");
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 1999; i >= 0; --i) {
      const std::string directory = i % 2 == 0 ? "./" : "./data/";
      list.BeginDirectory(directory, i % 2 == 0 ? &here : &data);
      list.Add(name('f', i), 2);  // a repeat, by another path
      if (i % 500 == round) {
        list.Add(name('F', i), 3);  // new: another name
        expected.push_back(directory + name('F', i) + ":3");
      }
    }
  }
  EXPECT_EQ(Paths(list), expected);
}

}  // namespace
}  // namespace mes
