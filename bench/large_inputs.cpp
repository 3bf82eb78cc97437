// Writes the inputs of large_files.sh: `large_inputs DIR COUNT SIZE` creates COUNT script files of
// SIZE bytes each in DIR, named large00.scr, large01.scr, ..., alternating an English-like text
// and a script-like binary, each with its own fixed seed (the same bytes on every machine).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inputs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: large_inputs DIR COUNT SIZE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  const size_t size = static_cast<size_t>(std::atol(argv[3]));
  for (int i = 0; i < count; ++i) {
    const uint32_t seed = 2024 + static_cast<uint32_t>(i);
    const std::vector<uint8_t> bytes = i % 2 == 0 ? mes::testing::EnglishLikeText(size, seed)
                                                  : mes::testing::ScriptLikeBinary(size, seed);
    char name[32];
    std::snprintf(name, sizeof name, "/large%02d.scr", i);
    std::FILE* file = std::fopen((dir + name).c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
      std::perror((dir + name).c_str());
      return 1;
    }
  }
  return 0;
}
