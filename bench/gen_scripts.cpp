// Writes a folder of generated scripts for the whole-process benchmarks: COUNT files named
// sNNNN.scr, alternately English-like text and script-like binary, of SIZE bytes each give or take
// an eighth (batch.sh), or of exactly SIZE bytes with "exact" (large_files.sh), the same bytes on
// every machine. With "letters N" the files are instead random text over the first N lower-case
// letters, each of SIZE bytes: the packers' slowest inputs per byte (goals.sh).
//
//   gen_scripts DIRECTORY COUNT SIZE [exact | letters N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/inputs.h"

int main(int argc, char** argv) {
  const bool exact = argc == 5 && std::string(argv[4]) == "exact";
  const bool letters = argc == 6 && std::string(argv[4]) == "letters";
  const long alphabet = letters ? std::atol(argv[5]) : 0;
  if ((argc != 4 && !exact && !letters) || (letters && (alphabet < 1 || alphabet > 26))) {
    std::fprintf(stderr, "usage: gen_scripts DIRECTORY COUNT SIZE [exact | letters N (1 to 26)]\n");
    return 2;
  }
  const std::string directory = argv[1];
  const long count = std::atol(argv[2]);
  const long size = std::atol(argv[3]);
  if (count < 0 || size < 8) {
    std::fprintf(stderr, "gen_scripts: COUNT must be 0 or more and SIZE 8 or more\n");
    return 2;
  }
  mes::testing::Rng rng(20261222);
  for (long i = 0; i < count; ++i) {
    const uint32_t spread = static_cast<uint32_t>(size / 4);
    const size_t n = exact || letters
                         ? static_cast<size_t>(size)
                         : static_cast<size_t>(size - size / 8 + rng.Below(spread + 1));
    const uint32_t seed = 1000 + static_cast<uint32_t>(i);
    std::vector<uint8_t> bytes;
    if (letters) {
      bytes = mes::testing::RandomBytes(n, seed, static_cast<uint32_t>(alphabet));
      for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(b + 'a');
    } else {
      bytes = i % 2 == 0 ? mes::testing::EnglishLikeText(n, seed)
                         : mes::testing::ScriptLikeBinary(n, seed);
    }
    char name[32];
    std::snprintf(name, sizeof name, "/s%04ld.scr", i);
    const std::string path = directory + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
