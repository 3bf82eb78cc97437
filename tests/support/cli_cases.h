// The pieces that the CLI case files share beside cli_util.h (the banners and the failure report):
// streams whose decoded bytes are known, scripts that lean on the ones before them, and the
// fixture whose scratch directory each case runs in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frame/failure_report.h"
#include "support/cli_util.h"
#include "support/coders.h"
#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::cli {

// Hex notation to raw bytes.
inline std::string Bin(std::string_view hex) {
  const std::vector<uint8_t> bytes = mes::testing::Bytes(hex);
  return std::string(bytes.begin(), bytes.end());
}

inline std::string Str(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A folder 24 levels below `top` whose path is longer than the 4,096 bytes that Linux takes in
// one call, each level a name of 200 `filler` bytes after its number: its path relative to `top`,
// ending in "/", and an open descriptor of it (the caller closes it), through which
// /proc/self/fd reaches its files by a short path. `fd` is -1 when a level could not be made.
struct DeepFolder {
  std::string path;
  int fd = -1;
};
inline DeepFolder MakeDeepFolder(const std::string& top, char filler) {
  DeepFolder deep;
  int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 24 && fd >= 0; ++level) {
    const std::string name = std::to_string(level) + std::string(200, filler);
    const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                         ? ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(fd);
    fd = next;
    deep.path += name + "/";
  }
  deep.fd = fd;
  return deep;
}

// Streams whose decoded bytes are known independently of the coders.
inline const std::string kAbc9Mes = Bin("b0 d8 ac 60 01 40 00");  // abcabcabc
inline const std::string kA7Mes = Bin("b0 80 05 00 00");          // aaaaaaa
inline const std::string kAMes = Bin("b0 80 00");                 // a
inline const std::string kEndOnly = Bin("00 00");

// A stream that decodes to `length` bytes of "x": a literal, then matches of the last byte.
inline std::string RepeatStream(uint32_t length) {
  mes::testing::StreamBuilder builder;
  builder.Literal('x');
  for (uint32_t left = length - 1; left > 0;) {
    const uint32_t step = left >= 17 ? 17 : (left >= 2 ? left : 0);
    if (step == 0) {
      builder.Literal('x');
      --left;
    } else {
      builder.Match(1, step);
      left -= step;
    }
  }
  return Str(builder.End());
}

// A sorted list of names with one more.
inline std::vector<std::string> With(std::vector<std::string> names, const std::string& name) {
  names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes a MES file as the first file of a run.
inline std::string Unpack(const std::string& mes) {
  CodeResult result;
  const std::vector<uint8_t> script = mes::testing::Unpacker().Unpack(
      std::vector<uint8_t>(mes.begin(), mes.end()), kScriptLimit, &result);
  EXPECT_FALSE(result.overflow);
  return Str(script);
}

class Cli : public ::testing::Test {
 protected:
  RunResult Run(const std::string& tool, const std::vector<std::string>& args = {},
                const RunOptions& options = {}) {
    RunResult result = RunProgram(ToolPath(tool), args, dir_.path(), options);
    EXPECT_EQ(result.err, "") << tool << " wrote to standard error";
    return result;
  }

  // Permission cases: the program must run without the power to override file modes.
  RunResult RunUnprivileged(const std::string& tool, const std::vector<std::string>& args = {}) {
    dir_.HandOver();
    return Run(tool, args, Unprivileged(true));
  }

  ScratchDir dir_;
};

#define REQUIRE_UNPRIVILEGED()                                                           \
  do {                                                                                   \
    if (!CanRunUnprivileged()) GTEST_SKIP() << "no way to run the program unprivileged"; \
  } while (false)

inline std::string NumberedStem(int number) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "s%d", number);
  return stem;
}

// Scripts s100.scr, s101.scr, ... whose bytes repeat those of the scripts before them, so that
// the first-generation packer's streams copy from the ring.
inline std::vector<std::string> WriteLeaningScripts(const ScratchDir& dir, int count,
                                                    uint32_t seed) {
  std::vector<std::string> stems;
  std::vector<std::string> made;
  for (int i = 0; i < count; ++i) {
    std::string bytes;
    const uint32_t size = 200 + (seed * 7919 + 977 * static_cast<uint32_t>(i)) % 9000;
    switch (i % 4) {
      case 0:
        bytes = Str(mes::testing::EnglishLikeText(size, seed + i));
        break;
      case 1:
        bytes = Str(mes::testing::ScriptLikeBinary(size, seed + i));
        break;
      case 2:
        bytes = made.back().substr(made.back().size() / 3) + made[i - 2].substr(0, 100);
        break;
      default:
        bytes = made[i - 3] + Str(mes::testing::RandomBytes(30, seed + i));
        break;
    }
    made.push_back(bytes);
    stems.push_back(NumberedStem(100 + i));
    dir.Write(stems.back() + ".scr", bytes);
  }
  return stems;
}

// Every file of `dir`, by name.
inline std::map<std::string, std::string> Contents(const ScratchDir& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : dir.Names())
    contents[name] = dir.Read(name).value_or("");
  return contents;
}

}  // namespace mes::cli
