// Folders on the command line, and names as a drop on a Windows program gives them: each case
// starts a built program in a fresh scratch directory, as cli_test.cpp does, and checks the
// console bytes, the exit code and what is left on disk. Standard input is /dev/null in every
// run, so a program that waited for Enter where it must not would hang the case (and print
// "Press Enter", which every run checks for).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/cli_util.h"

namespace mes::cli {
namespace {

// The separator that a program writes after a folder it was given without one.
std::string Sep() {
  return OnWindows() ? "\\" : "/";
}

// A full path as a drop in Explorer gives it: under Wine on drive Z:, with "\".
std::string DropPath(const std::string& path) {
  if (!OnWindows()) return path;
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

std::string InputExtension(const std::string& tool) {
  return tool == "mesexpand" ? ".mes" : ".scr";
}

std::string OutputExtension(const std::string& tool) {
  return tool == "mesexpand" ? ".scr" : ".mes";
}

// A script that shares most of its bytes with the others of its seed, so that mescomp's streams
// copy from the ring that the files before them left; runs of zero bytes copy from a zero ring.
std::string Script(int seed, int i) {
  static const char* const kWords[] = {"Welcome back, traveller. ", "The gate is shut. ",
                                       "Take the lantern. "};
  std::string script;
  uint32_t state = static_cast<uint32_t>(seed * 7919 + i * 104729 + 1);
  for (int n = 0; n < 60 + 13 * i; ++n) {
    state = state * 1103515245u + 12345u;
    const uint32_t word = (state >> 16) % 4;
    script += word == 3 ? std::string(9, '\0') : std::string(kWords[word]);
  }
  return script + std::to_string(i);
}

// The files of a folder with the extension, by name.
std::map<std::string, std::string> FilesOf(const std::string& folder, const std::string& ext) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.ends_with(ext)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class Folders : public ::testing::Test {
 protected:
  static RunResult Run(const std::string& tool, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& err = "") {
    RunResult result = RunProgram(ToolPath(tool), args, cwd);
    EXPECT_EQ(result.err, err) << tool << " " << ::testing::PrintToString(args);
    EXPECT_EQ(result.out.find("Press Enter"), std::string::npos)
        << tool << " asked for Enter with its input redirected";
    return result;
  }

  // What `tool` writes in a folder of `inputs` (file names) when it runs inside it.
  static std::map<std::string, std::string> InsideRun(
      const std::string& tool, const std::map<std::string, std::string>& inputs,
      const std::vector<std::string>& args = {}) {
    ScratchDir inside;
    for (const auto& [name, bytes] : inputs)
      inside.Write(name, bytes);
    EXPECT_EQ(RunProgram(ToolPath(tool), args, inside.path()).exit_code, 0);
    return FilesOf(inside.path(), OutputExtension(tool));
  }

  ScratchDir dir_;
};

// --- Every tool: a folder is the default mask in it -------------------------------------------

class EachTool : public Folders, public ::testing::WithParamInterface<const char*> {
 protected:
  // A folder with a blank in its name: three inputs, a subfolder with one more, a file of
  // another kind; and one input beside it. MES files come from mescomp2.
  void WriteFolder(const ScratchDir& dir, const std::string& tool) const {
    dir.MakeDir("chapter one");
    dir.MakeDir("chapter one/extra");
    for (const auto& [name, bytes] : Inputs(tool))
      dir.Write("chapter one/" + name, bytes);
    dir.Write("chapter one/extra/d" + InputExtension(tool), Inputs(tool).begin()->second);
    dir.Write("chapter one/notes.txt", "notes");
    dir.Write("top" + InputExtension(tool), Inputs(tool).begin()->second);
  }

  static std::map<std::string, std::string> Inputs(const std::string& tool) {
    static const std::map<std::string, std::string> scripts = {
        {"a.scr", Script(1, 0)}, {"B.scr", Script(1, 1)}, {"c.scr", Script(1, 2)}};
    if (tool != "mesexpand") return scripts;
    static const std::map<std::string, std::string> streams = [] {
      std::map<std::string, std::string> packed;
      for (const auto& [name, mes] : InsideRun("mescomp2", scripts))
        packed[name] = mes;
      return packed;
    }();
    return streams;
  }
};

TEST_P(EachTool, FolderArgumentDoesWhatARunInsideThatFolderDoes) {
  const std::string tool = GetParam();
  const std::string in = InputExtension(tool);
  struct Case {
    std::vector<std::string> args;       // with the folder
    std::vector<std::string> mask_args;  // the same with the mask in it
    std::vector<std::string> inside;     // the run inside the folder that writes the same bytes
    std::string written;                 // where the outputs go, under the scratch directory
  };
  const std::string folder = "chapter one";
  const std::string full = "FULL";  // the folder's full path, in the scratch directory of the run
  std::vector<Case> cases = {
      {{folder}, {folder + Sep() + "*" + in}, {}, folder},
      {{folder + "/"}, {folder + "/*" + in}, {}, folder},
      // As a drop gives it: the full path, from another current folder.
      {{full}, {full + Sep() + "*" + in}, {}, folder},
      {{"-o", "work", folder}, {"-o", "work", folder + Sep() + "*" + in}, {}, "work"},
  };
  if (tool == "mescomp2") {
    cases.push_back(
        {{"--best", folder}, {"--best", folder + Sep() + "*" + in}, {"--best"}, folder});
  }
  if (tool == "mesexpand") {
    cases.push_back({{"--list", folder}, {"--list", folder + Sep() + "*" + in}, {"--list"}, ""});
  }
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    ScratchDir with_folder;
    ScratchDir with_mask;
    WriteFolder(with_folder, tool);
    WriteFolder(with_mask, tool);
    with_folder.MakeDir("work");
    with_mask.MakeDir("work");
    // mescomp says on standard error that a mask stands for its whole folder.
    const std::string told =
        tool == "mescomp"
            ? "mescomp packs whole folders: every *.scr of " +
                  std::string(c.mask_args.back()).erase(c.mask_args.back().size() - 5) + "\r\n"
            : "";
    const auto in_place = [&](std::vector<std::string> args, const ScratchDir& dir) {
      for (std::string& arg : args) {
        if (const size_t at = arg.find(full); at != std::string::npos) {
          arg.replace(at, full.size(), DropPath(dir.At(folder)));
        }
      }
      return args;
    };
    const RunResult run = Run(tool, in_place(c.args, with_folder), with_folder.path());
    const RunResult by_mask = Run(tool, in_place(c.mask_args, with_mask), with_mask.path(),
                                  in_place({told}, with_mask)[0]);
    EXPECT_EQ(run.exit_code, 0) << what;
    // The same lines, but for the scratch directory in a full path.
    std::string out = run.out;
    for (size_t at = out.find(with_folder.path()); at != std::string::npos;
         at = out.find(with_folder.path(), at)) {
      out.replace(at, with_folder.path().size(), with_mask.path());
    }
    if (OnWindows()) {
      const std::string from = DropPath(with_folder.path()), to = DropPath(with_mask.path());
      for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
        out.replace(at, from.size(), to);
    }
    EXPECT_EQ(out, by_mask.out) << what;
    if (c.written.empty()) {
      // A listing writes nothing.
      EXPECT_TRUE(FilesOf(with_folder.At(folder), OutputExtension(tool)).empty()) << what;
      continue;
    }
    // The three inputs of the folder.
    size_t lines = 0;
    for (size_t at = run.out.find("Processing "); at != std::string::npos;
         at = run.out.find("Processing ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 3u) << what << run.out;
    EXPECT_EQ(FilesOf(with_folder.At(c.written), OutputExtension(tool)),
              InsideRun(tool, Inputs(tool), c.inside))
        << what;
    // Not its subfolders, nor the files beside it.
    EXPECT_EQ(with_folder.Names("chapter one/extra"), std::vector<std::string>{"d" + in}) << what;
    EXPECT_FALSE(with_folder.Read("top" + OutputExtension(tool)).has_value()) << what;
  }
}

TEST_P(EachTool, FolderThatHoldsNoInputIsAQuietRunAndAMissingOneIsNotFound) {
  const std::string tool = GetParam();
  dir_.MakeDir("empty");
  dir_.Write("empty/notes.txt", "x");
  const RunResult empty = Run(tool, {"empty"}, dir_.path());
  EXPECT_EQ(empty.out, Banner(tool));
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(dir_.Names("empty"), std::vector<std::string>{"notes.txt"});
  const RunResult missing = Run(tool, {"nowhere"}, dir_.path());
  EXPECT_EQ(missing.out,
            Banner(tool) +
                Report(tool, tool == "mescomp" ? CheckSite::kWholeFolders : CheckSite::kOpenInput,
                       "File not found."));
  EXPECT_EQ(missing.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(Tools, EachTool, ::testing::Values("mescomp2", "mescomp", "mesexpand"));

TEST_F(Folders, ShellExpansionOfAStarAlsoTakesTheSubfoldersItNames) {
  // `mescomp2 *` in a folder with a.scr, notes.txt and sub/ reaches the program as these.
  dir_.Write("a.scr", Script(2, 0));
  dir_.Write("notes.txt", "x");
  dir_.MakeDir("sub");
  dir_.MakeDir("sub/deep");
  dir_.Write("sub/b.scr", Script(2, 1));
  dir_.Write("sub/deep/c.scr", Script(2, 2));
  const RunResult run = Run("mescomp2", {"a.scr", "notes.txt", "sub"}, dir_.path());
  EXPECT_EQ(run.out, kPackerBanner + Processing("a.mes") + Processing("notes.mes") +
                         Processing("sub" + Sep() + "b.mes"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Names("sub/deep"), std::vector<std::string>{"c.scr"});
}

// --- mescomp packs whole folders --------------------------------------------------------------

class WholeFolders : public Folders {
 protected:
  // The current folder: x.scr, y.scr, notes.txt, a hidden script; sub/: a.scr, b.scr, c.scr and
  // notes.txt; other/: e.scr.
  void SetUp() override {
    dir_.Write("x.scr", Script(3, 0));
    dir_.Write("y.scr", Script(3, 1));
    dir_.Write("notes.txt", "x");
    dir_.Write(".hidden.scr", Script(3, 2));
    if (OnWindows()) dir_.SetAttribute(".hidden.scr", "+h");
    dir_.MakeDir("sub");
    for (int i = 0; i < 3; ++i)
      dir_.Write("sub/" + std::string(1, static_cast<char>('a' + i)) + ".scr", Script(4, i));
    dir_.Write("sub/notes.txt", "x");
    dir_.MakeDir("other");
    dir_.Write("other/e.scr", Script(5, 0));
    dir_.MakeDir("work");
  }

  std::map<std::string, std::string> InsideRunOf(const std::string& subdir) const {
    std::map<std::string, std::string> scripts;
    for (const auto& [name, bytes] :
         FilesOf(subdir.empty() ? dir_.path() : dir_.At(subdir), ".scr")) {
      if (name[0] != '.') scripts[name] = bytes;
    }
    return InsideRun("mescomp", scripts);
  }
};

TEST_F(WholeFolders, EveryArgumentPacksTheWholeFolderThatItNamesOrThatHoldsIt) {
  const std::string told_sub = "mescomp packs whole folders: every *.scr of sub/\r\n";
  const std::string told_here =
      "mescomp packs whole folders: every *.scr of the current folder\r\n";
  const std::string sub =
      Processing("sub/a.mes") + Processing("sub/b.mes") + Processing("sub/c.mes");
  const std::string sub_folder = Processing("sub" + Sep() + "a.mes") +
                                 Processing("sub" + Sep() + "b.mes") +
                                 Processing("sub" + Sep() + "c.mes");
  const struct {
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
    std::vector<std::string> packed;  // folders whose outputs are written
  } cases[] = {
      // No argument: the current folder, as always.
      {{}, Processing("x.mes") + Processing("y.mes"), "", {""}},
      // `mescomp *.scr` as the shell expands it: the same bytes.
      {{"x.scr", "y.scr"}, Processing("x.mes") + Processing("y.mes"), told_here, {""}},
      {{"sub/b.scr"}, sub, told_sub, {"sub"}},
      {{"sub"}, sub_folder, "", {"sub"}},
      {{"sub/"}, sub, "", {"sub"}},
      // A mask as the Windows shell passes it on, in either case.
      {{"sub/*.SCR"}, sub, told_sub, {"sub"}},
      // Each folder once, at its first naming; a folder named itself needs no word.
      {{"sub/c.scr", "other", "./sub/a.scr", "sub", "sub/b.scr"},
       sub + Processing("other" + Sep() + "e.mes"),
       "",
       {"sub", "other"}},
      {{"-o", "work", "sub/b.scr"},
       Processing("work" + Sep() + "a.mes") + Processing("work" + Sep() + "b.mes") +
           Processing("work" + Sep() + "c.mes"),
       told_sub,
       {}},
  };
  const std::map<std::string, std::string> here = InsideRunOf("");
  const std::map<std::string, std::string> in_sub = InsideRunOf("sub");
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    ScratchDir fresh;
    for (const std::string folder : {"", "sub", "other"}) {
      if (!folder.empty()) fresh.MakeDir(folder);
      for (const auto& [name, bytes] :
           FilesOf(folder.empty() ? dir_.path() : dir_.At(folder), "")) {
        fresh.Write(folder.empty() ? name : folder + "/" + name, bytes);
      }
    }
    if (OnWindows()) fresh.SetAttribute(".hidden.scr", "+h");
    fresh.MakeDir("work");
    const RunResult run = Run("mescomp", c.args, fresh.path(), c.err);
    EXPECT_EQ(run.out, kPackerBanner + c.out) << what;
    EXPECT_EQ(run.exit_code, 0) << what;
    const std::map<std::string, std::string> none;
    const auto packed = [&](const std::string& folder) {
      return std::find(c.packed.begin(), c.packed.end(), folder) != c.packed.end();
    };
    EXPECT_EQ(FilesOf(fresh.path(), ".mes"), packed("") ? here : none) << what;
    EXPECT_EQ(FilesOf(fresh.At("sub"), ".mes"), packed("sub") ? in_sub : none) << what;
    if (c.args.size() > 1 && c.args[0] == "-o") {
      EXPECT_EQ(FilesOf(fresh.At("work"), ".mes"), in_sub) << what;
    }
  }
}

TEST_F(WholeFolders, NamedFileThatItsFolderWouldNotTakeEndsTheRunBeforeAnyFile) {
  const auto not_taken = [](const std::string& path) {
    return path + " is not one of the *.scr files of its folder: mescomp packs whole folders.";
  };
  const struct {
    std::vector<std::string> args;
    std::string line2;
  } cases[] = {
      {{"notes.txt"}, not_taken("notes.txt")},
      {{".hidden.scr"}, not_taken(".hidden.scr")},
      {{"sub", "sub/a.scr", "sub/notes.txt"}, not_taken("sub/notes.txt")},
      // A mask that also takes another kind of file (the Windows shell passes "*" on).
      {{"other", "sub/*"}, not_taken("sub/notes.txt")},
      {{"sub", "sub/missing.scr"}, "File not found."},
      // Two folders' runs, each from a zero ring, in one output folder.
      {{"-o", "work", "sub/a.scr", "other"},
       "sub/ and other" + Sep() + " would both be packed into work" + Sep() +
           ": mescomp -o takes one folder."},
      {{"-o", "work", "x.scr", "sub"},
       "the current folder and sub" + Sep() + " would both be packed into work" + Sep() +
           ": mescomp -o takes one folder."},
  };
  const std::vector<std::string> before = dir_.Names();
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    const RunResult run = Run("mescomp", c.args, dir_.path());
    EXPECT_EQ(run.out, kPackerBanner + Report("mescomp", CheckSite::kWholeFolders, c.line2))
        << what;
    EXPECT_EQ(run.exit_code, 1) << what;
    EXPECT_EQ(dir_.Names(), before) << what;
    EXPECT_EQ(dir_.Names("sub"), (std::vector<std::string>{"a.scr", "b.scr", "c.scr", "notes.txt"}))
        << what;
    EXPECT_TRUE(dir_.Names("work").empty()) << what;
  }
}

TEST_F(Folders, EachFolderOfAFirstGenerationRunStartsFromAZeroRing) {
  // The scripts of both folders share their phrases, so that the second folder's streams would
  // copy from what the first one's left in the ring.
  std::map<std::string, std::map<std::string, std::string>> folders;
  for (const std::string folder : {"d1", "d2", "d3"}) {
    dir_.MakeDir(folder);
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::string(1, static_cast<char>('a' + i)) + ".scr";
      folders[folder][name] = Script(6 + static_cast<int>(folders.size()), i);
      dir_.Write(folder + "/" + name, folders[folder][name]);
    }
  }
  const RunResult run = Run("mescomp", {"d1", "d2", "d3"}, dir_.path());
  EXPECT_EQ(run.exit_code, 0);
  for (const auto& [folder, scripts] : folders) {
    EXPECT_EQ(FilesOf(dir_.At(folder), ".mes"), InsideRun("mescomp", scripts)) << folder;
    // And each unpacks as mesexpand takes it inside its folder.
    ScratchDir unpacked;
    for (const auto& [name, mes] : FilesOf(dir_.At(folder), ".mes"))
      unpacked.Write(name, mes);
    ASSERT_EQ(RunProgram(ToolPath("mesexpand"), {}, unpacked.path()).exit_code, 0);
    EXPECT_EQ(FilesOf(unpacked.path(), ".scr"), scripts) << folder;
  }
}

// --- Names as a drop gives them ----------------------------------------------------------------

// Explorer passes every dropped item as a full path, quoted where it holds blanks, in an order of
// its own, and starts the program in another folder than theirs.
TEST_F(Folders, DroppedFullPathsFromSeveralFoldersWithBlanksAndAnyLanguageAreEachProcessed) {
  ScratchDir elsewhere;  // the current folder of the run
  const std::map<std::string, std::vector<std::string>> names = {
      {"my scripts", {"Café au lait.scr", "b c.scr"}},
      {"Глава 2", {"第一章.scr", "Ä.scr"}},
  };
  std::vector<std::string> dropped;
  std::vector<std::string> expected_lines;
  int i = 0;
  for (const auto& [folder, files] : names) {
    dir_.MakeDir(folder);
    for (const std::string& name : files) {
      dir_.Write(folder + "/" + name, Script(9, i++));
      dropped.push_back(DropPath(dir_.At(folder + "/" + name)));
      expected_lines.push_back(
          Processing(DropPath(dir_.At(folder + "/" + name.substr(0, name.size() - 3) + "mes"))));
    }
  }
  std::reverse(dropped.begin(), dropped.end());
  const RunResult run = Run("mescomp2", dropped, elsewhere.path());
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> lines;
  for (size_t at = run.out.find("Processing "); at != std::string::npos;
       at = run.out.find("Processing ", at + 1)) {
    lines.push_back(run.out.substr(at, run.out.find("\r\n", at) + 2 - at));
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected_lines.begin(), expected_lines.end());
  EXPECT_EQ(lines, expected_lines) << run.out;
  EXPECT_TRUE(elsewhere.Names().empty());

  // The MES files dropped on mesexpand, and the folders dropped on each tool.
  for (const auto& [folder, files] : names) {
    for (const std::string& name : files)
      ASSERT_EQ(std::filesystem::remove(dir_.At(folder + "/" + name)), true);
  }
  std::vector<std::string> mes_files;
  for (const std::string& path : dropped)
    mes_files.push_back(path.substr(0, path.size() - 3) + "mes");
  const RunResult unpacked = Run("mesexpand", mes_files, elsewhere.path());
  EXPECT_EQ(unpacked.exit_code, 0);
  i = 0;
  for (const auto& [folder, files] : names) {
    for (const std::string& name : files)
      EXPECT_EQ(dir_.Read(folder + "/" + name), Script(9, i++)) << name;
  }
  for (const std::string tool : {"mescomp2", "mescomp"}) {
    std::vector<std::string> folders;
    for (const auto& [folder, files] : names)
      folders.push_back(DropPath(dir_.At(folder)));
    const RunResult packed = Run(tool, folders, elsewhere.path());
    EXPECT_EQ(packed.exit_code, 0) << tool;
    EXPECT_EQ(std::count(packed.out.begin(), packed.out.end(), '\n'), 5) << packed.out;
    for (const auto& [folder, files] : names) {
      std::map<std::string, std::string> scripts;
      for (const std::string& name : files)
        scripts[name] = dir_.Read(folder + "/" + name).value_or("");
      EXPECT_EQ(FilesOf(dir_.At(folder), ".mes"), InsideRun(tool, scripts)) << tool << folder;
    }
  }
}

TEST_F(Folders, ManyDroppedFilesAreEachProcessedOnce) {
  // 150 full paths (about 9,000 characters of command line under Wine), and their folder too.
  ScratchDir elsewhere;
  dir_.MakeDir("many files");
  std::vector<std::string> dropped;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "scene " + std::to_string(i) + ".scr";
    dir_.Write("many files/" + name, Script(10, i % 7));
    dropped.push_back(DropPath(dir_.At("many files/" + name)));
  }
  std::reverse(dropped.begin(), dropped.end());
  dropped.push_back(DropPath(dir_.At("many files")));
  const RunResult run = Run("mescomp2", dropped, elsewhere.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 151);
  EXPECT_EQ(FilesOf(dir_.At("many files"), ".mes").size(), 150u);
  EXPECT_EQ(dir_.Read("many files/scene 149.mes"), dir_.Read("many files/scene 2.mes"));
}

TEST_F(Folders, DriveAloneIsItsCurrentFolderOnWindows) {
  if (!OnWindows()) GTEST_SKIP() << "drives are Windows'";
  dir_.Write("a.scr", Script(11, 0));
  dir_.MakeDir("sub");
  dir_.Write("sub/b.scr", Script(11, 1));
  // Wine runs the program in the scratch directory, on drive Z:.
  const RunResult run = Run("mescomp2", {"Z:", DropPath(dir_.At("sub")) + "\\"}, dir_.path());
  EXPECT_EQ(run.out, kPackerBanner + Processing("Z:a.mes") +
                         Processing(DropPath(dir_.At("sub")) + "\\b.mes"));
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace mes::cli
