// The native side of bench/web_speed.mjs: the library's coders over every *.scr file of a folder,
// timed as the web module's are timed in Node, so that the two compare on the same data.
//
//   library_speed DIRECTORY
//
// For each coder (pack, packBest, first generation over the folder as one run, unpack of the
// packed files) it runs over all files three times and prints the best pass as one line of JSON:
// {"pack": MB/s, ...}, counting the script bytes.
#include <mes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

template <typename Pass>
double BestRate(size_t bytes, Pass&& pass) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(bytes) / 1e6 / seconds.count());
  }
  return best;
}

void Check(mes_status status, const char* what) {
  if (status != MES_OK) {
    std::fprintf(stderr, "library_speed: %s: %s\n", what, mes_error_message(status));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library_speed DIRECTORY\n");
    return 2;
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".scr") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> scripts;
  size_t total = 0;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    scripts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total += scripts.back().size();
  }
  mes_pack_context* packer = mes_pack_context_create();
  mes_first_generation_context* first = mes_first_generation_context_create();
  if (packer == nullptr || first == nullptr) return 1;
  Bytes out(MES_SCRIPT_LIMIT);
  std::vector<Bytes> packed(scripts.size());
  size_t size = 0;
  for (size_t i = 0; i < scripts.size(); ++i) {
    Check(mes_pack(packer, scripts[i].data(), scripts[i].size(), out.data(), out.size(), &size),
          "pack");
    packed[i].assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
  }
  const double pack = BestRate(total, [&] {
    for (const Bytes& script : scripts)
      Check(mes_pack(packer, script.data(), script.size(), out.data(), out.size(), &size), "pack");
  });
  const double best = BestRate(total, [&] {
    for (const Bytes& script : scripts)
      Check(mes_pack_best(packer, script.data(), script.size(), out.data(), out.size(), &size),
            "packBest");
  });
  const double first_generation = BestRate(total, [&] {
    mes_first_generation_context_reset(first);
    for (const Bytes& script : scripts) {
      if (script.size() > MES_FIRST_GENERATION_LIMIT) continue;
      Check(mes_pack_first_generation(first, script.data(), script.size(), out.data(), out.size(),
                                      &size),
            "first generation");
    }
  });
  const double unpack = BestRate(total, [&] {
    for (const Bytes& mes : packed)
      Check(mes_unpack(nullptr, mes.data(), mes.size(), out.data(), out.size(), &size), "unpack");
  });
  std::printf(
      "{\"files\": %zu, \"bytes\": %zu, \"pack\": %.1f, \"packBest\": %.1f, "
      "\"firstGeneration\": %.1f, \"unpack\": %.1f}\n",
      scripts.size(), total, pack, best, first_generation, unpack);
  mes_pack_context_free(packer);
  mes_first_generation_context_free(first);
  return 0;
}
