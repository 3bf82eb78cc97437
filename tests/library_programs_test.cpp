// The library against the programs: mes_pack, mes_pack_best, mes_pack_first_generation and
// mes_unpack give the bytes that mescomp2, mescomp2 --best, mescomp and mesexpand write for the
// same files, on the corpora of the differential tests. The programs run in scratch folders on
// files named so that their order is the order of the corpus, as a library caller would take
// them; the first generation's runs carry the ring on both sides, file by file.
#include <gtest/gtest.h>
#include <mes.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/cli_util.h"
#include "support/corpora.h"
#include "support/inputs.h"
#include "support/same_unpack.h"
#include "support/test_util.h"

namespace {

using File = std::vector<uint8_t>;
using mes::cli::RunProgram;
using mes::cli::ScratchDir;
using mes::cli::ToolPath;

// f000, f001, ...: the programs take the files in this order.
std::string NameOf(size_t index, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "f%03zu.%s", index, extension);
  return name;
}

void WriteAll(const ScratchDir& dir, const std::vector<File>& files, const char* extension) {
  for (size_t i = 0; i < files.size(); ++i)
    dir.Write(NameOf(i, extension), files[i]);
}

// Runs `tool` with `args` in `dir` and returns the outputs NAME(i, extension) that it wrote.
std::vector<File> Outputs(const ScratchDir& dir, size_t count, const char* extension) {
  std::vector<File> outputs;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> bytes = dir.Read(NameOf(i, extension));
    outputs.push_back(bytes ? File(bytes->begin(), bytes->end()) : File());
    if (!bytes) ADD_FAILURE() << NameOf(i, extension) << " was not written";
  }
  return outputs;
}

void RunTool(const ScratchDir& dir, const char* tool, const std::vector<std::string>& args,
             int exit_code = 0) {
  const mes::cli::RunResult result = RunProgram(ToolPath(tool), args, dir.path());
  ASSERT_EQ(result.exit_code, exit_code) << tool << " said:\n" << result.out << result.err;
}

// What a library call made of one input: its status and, on MES_OK, its bytes.
struct Coded {
  int status = MES_OK;
  File bytes;
  bool operator==(const Coded&) const = default;
};

template <typename Call>
Coded Code(Call&& call, const File& in, size_t capacity) {
  Coded coded;
  coded.bytes.resize(capacity);
  size_t size = 0;
  coded.status = call(in.data(), in.size(), coded.bytes.data(), capacity, &size);
  coded.bytes.resize(size);
  return coded;
}

Coded Succeeded(const File& bytes) {
  return Coded{MES_OK, bytes};
}

// mesexpand over `mes`, alone in a folder of its own, gives `scripts`, and the library's unpacker
// (with `context`: carrying its ring from file to file; NULL: each file as the first of a run)
// gives the same bytes.
void ExpectSameUnpacking(const std::vector<File>& mes, const std::vector<File>& scripts,
                         mes_unpack_context* context) {
  ScratchDir unpacking;
  WriteAll(unpacking, mes, "mes");
  RunTool(unpacking, "mesexpand", {});
  const std::vector<File> unpacked = Outputs(unpacking, mes.size(), "scr");
  for (size_t i = 0; i < mes.size(); ++i) {
    EXPECT_EQ(unpacked[i], scripts[i]) << "file " << i;
    const Coded coded = Code([&](auto... arguments) { return mes_unpack(context, arguments...); },
                             mes[i], MES_SCRIPT_LIMIT);
    EXPECT_EQ(coded, Succeeded(unpacked[i])) << "file " << i;
  }
}

struct PackContext {
  PackContext() : context(mes_pack_context_create()) {}
  ~PackContext() { mes_pack_context_free(context); }
  mes_pack_context* context;
};

std::vector<File> SecondGenerationScripts() {
  std::vector<File> scripts;
  for (const mes::testing::GeneratedCase& c : mes::testing::kSecondGenerationCorpus)
    scripts.push_back(c.make());
  scripts.push_back(mes::testing::ScriptLikeBinary(MES_SCRIPT_LIMIT, 20));
  scripts.push_back(mes::testing::EnglishLikeText(MES_SCRIPT_LIMIT, 21));
  scripts.push_back({});
  scripts.push_back({'x'});
  return scripts;
}

TEST(LibraryAndPrograms, SecondGenerationPacksAsMescomp2AndItsBest) {
  const std::vector<File> scripts = SecondGenerationScripts();
  const auto packer = std::make_unique<PackContext>();
  ASSERT_NE(packer->context, nullptr);
  for (const bool best : {false, true}) {
    SCOPED_TRACE(best ? "--best" : "default mode");
    ScratchDir dir;
    WriteAll(dir, scripts, "scr");
    RunTool(dir, "mescomp2",
            best ? std::vector<std::string>{"--best"} : std::vector<std::string>{});
    const std::vector<File> written = Outputs(dir, scripts.size(), "mes");
    for (size_t i = 0; i < scripts.size(); ++i) {
      const Coded coded = Code(
          [&](auto... arguments) {
            return best ? mes_pack_best(packer->context, arguments...)
                        : mes_pack(packer->context, arguments...);
          },
          scripts[i], mes_pack_bound(scripts[i].size()));
      EXPECT_EQ(coded, Succeeded(written[i]))
          << "file " << i << ", " << scripts[i].size() << " bytes";
    }
    // mesexpand over the same MES files, alone in a folder of their own.
    ExpectSameUnpacking(written, scripts, nullptr);
  }
}

// A run of mescomp and the library's first generation over the same files in the same order,
// then mesexpand and the library's unpacker over the MES files, each carrying its ring.
void ExpectSameFirstGenerationRun(const mes::testing::RunCase& c) {
  SCOPED_TRACE(c.what);
  const std::vector<File> scripts = c.make();
  ScratchDir dir;
  WriteAll(dir, scripts, "scr");
  RunTool(dir, "mescomp", {});
  const std::vector<File> written = Outputs(dir, scripts.size(), "mes");

  mes_first_generation_context* const packer = mes_first_generation_context_create();
  mes_unpack_context* const unpacker = mes_unpack_context_create();
  ASSERT_TRUE(packer != nullptr && unpacker != nullptr);
  for (size_t i = 0; i < scripts.size(); ++i) {
    const Coded coded =
        Code([&](auto... arguments) { return mes_pack_first_generation(packer, arguments...); },
             scripts[i], MES_FIRST_GENERATION_LIMIT);
    EXPECT_EQ(coded, Succeeded(written[i])) << "file " << i;
  }

  ExpectSameUnpacking(written, scripts, unpacker);
  mes_first_generation_context_free(packer);
  mes_unpack_context_free(unpacker);
}

class FirstGenerationRuns : public ::testing::TestWithParam<mes::testing::RunCase> {};

TEST_P(FirstGenerationRuns, PackAsMescompAndUnpackAsMesexpand) {
  ExpectSameFirstGenerationRun(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SingleFiles, FirstGenerationRuns,
                         ::testing::ValuesIn(mes::testing::kFirstGenerationSingleFiles));
INSTANTIATE_TEST_SUITE_P(RingPositionZero, FirstGenerationRuns,
                         ::testing::ValuesIn(mes::testing::kFirstGenerationRingPositionZero));
INSTANTIATE_TEST_SUITE_P(MultiFileRuns, FirstGenerationRuns,
                         ::testing::ValuesIn(mes::testing::kFirstGenerationMultiFileRuns));

// Streams that no packer made, in one run: random bytes, token mixes that copy from before their
// start and across ring position 0, truncated streams, and last a stream that asks for more than
// a script holds, which mesexpand refuses and the library reports.
TEST(LibraryAndPrograms, AnyStreamUnpacksAsMesexpandUnpacksIt) {
  mes::testing::Rng rng(29);
  std::vector<File> streams;
  for (const size_t size : {0, 1, 2, 3, 9, 17, 100, 4096, 9000, 20000})
    streams.push_back(mes::testing::RandomBytes(size, static_cast<uint32_t>(size) + 1));
  for (int i = 0; i < 12; ++i)
    streams.push_back(mes::testing::TokenSoup(rng, 50 + rng.Below(3000)));
  const auto packer = std::make_unique<PackContext>();
  const Coded packed =
      Code([&](auto... arguments) { return mes_pack(packer->context, arguments...); },
           mes::testing::EnglishLikeText(9000, 3), MES_PACKED_LIMIT);
  ASSERT_EQ(packed.status, MES_OK);
  for (const size_t cut : {size_t{1}, size_t{2}, packed.bytes.size() / 2, packed.bytes.size() - 1})
    streams.push_back(File(packed.bytes.begin(), packed.bytes.begin() + cut));
  mes::testing::StreamBuilder too_long;
  too_long.Literal('z');
  for (int i = 0; i < 7000; ++i)
    too_long.Match(1, 17);
  streams.push_back(too_long.End());

  ScratchDir dir;
  WriteAll(dir, streams, "mes");
  RunTool(dir, "mesexpand", {}, 1);
  mes_unpack_context* const unpacker = mes_unpack_context_create();
  ASSERT_NE(unpacker, nullptr);
  for (size_t i = 0; i + 1 < streams.size(); ++i) {
    const std::optional<std::string> written = dir.Read(NameOf(i, "scr"));
    ASSERT_TRUE(written) << NameOf(i, "scr") << " was not written";
    const Coded coded = Code([&](auto... arguments) { return mes_unpack(unpacker, arguments...); },
                             streams[i], MES_SCRIPT_LIMIT);
    EXPECT_EQ(coded, Succeeded(File(written->begin(), written->end()))) << "file " << i;
  }
  EXPECT_FALSE(dir.Read(NameOf(streams.size() - 1, "scr")));
  const Coded refused = Code([&](auto... arguments) { return mes_unpack(unpacker, arguments...); },
                             streams.back(), MES_SCRIPT_LIMIT);
  EXPECT_EQ(refused.status, MES_ERROR_RESULT_TOO_LARGE);
  mes_unpack_context_free(unpacker);
}

}  // namespace
