// Writes the differential corpora (tests/support/corpora.h) as files for the web module's tests:
// web_corpora DIR makes DIR/second/NNN.scr (the second generation's inputs, one file each) and
// DIR/runs/RR/fNNN.scr (the first generation's runs, a folder each, the files named in the order
// of the run), and DIR/index.json, which says what each file or folder is. The tests then run
// the programs on these files and compare the module's bytes with theirs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "support/corpora.h"

namespace {

namespace fs = std::filesystem;
using mes::testing::File;

std::string Numbered(const char* prefix, size_t index, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%03zu%s", prefix, index, suffix);
  return name;
}

bool Write(const fs::path& path, const File& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The text as a JSON string (the corpora's descriptions are ASCII).
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != 0; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_corpora DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code error;
  fs::remove_all(dir, error);
  fs::create_directories(dir / "second");
  std::string index = "{\n  \"second\": [\n";
  size_t n = 0;
  for (const mes::testing::GeneratedCase& c : mes::testing::kSecondGenerationCorpus) {
    const std::string name = Numbered("", n, ".scr");
    if (!Write(dir / "second" / name, c.make())) return 1;
    index += std::string(n == 0 ? "" : ",\n") + "    {\"what\": " + Quoted(c.what) +
             ", \"file\": \"second/" + name + "\"}";
    ++n;
  }
  index += "\n  ],\n  \"runs\": [\n";
  size_t r = 0;
  using Runs = std::span<const mes::testing::RunCase>;
  for (Runs runs : {Runs(mes::testing::kFirstGenerationSingleFiles),
                    Runs(mes::testing::kFirstGenerationRingPositionZero),
                    Runs(mes::testing::kFirstGenerationMultiFileRuns)}) {
    for (const mes::testing::RunCase& c : runs) {
      const std::string folder = Numbered("", r, "");
      fs::create_directories(dir / "runs" / folder);
      const mes::testing::Run run = c.make();
      std::string files;
      for (size_t i = 0; i < run.size(); ++i) {
        const std::string name = Numbered("f", i, ".scr");
        if (!Write(dir / "runs" / folder / name, run[i])) return 1;
        files += std::string(i == 0 ? "" : ", ") + "\"" + name + "\"";
      }
      index += std::string(r == 0 ? "" : ",\n") + "    {\"what\": " + Quoted(c.what) +
               ", \"dir\": \"runs/" + folder + "\", \"files\": [" + files + "]}";
      ++r;
    }
  }
  index += "\n  ]\n}\n";
  std::ofstream out(dir / "index.json", std::ios::trunc);
  out << index;
  return out ? 0 : 1;
}
