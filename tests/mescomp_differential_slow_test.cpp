// A larger randomized run of the check that the fast MatchFinder of the first-generation packer
// writes the same MES bytes as the plain scan: runs of one to five files drawn from several
// generators, packed with both finders (ring carried over between the files of a run) and
// unpacked in one unpacker run. Bounded by a wall-clock budget: 60 seconds, or the number of
// seconds in MES_SLOW_SECONDS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mescomp/fast_match_finder.h"
#include "mescomp/pack_buffer.h"
#include "mescomp/reference_match_finder.h"
#include "mesexpand/unpack_buffer.h"
#include "support/inputs.h"

namespace mes::mescomp {
namespace {

using File = std::vector<uint8_t>;
using mes::testing::Rng;

// One file from a randomly chosen generator; the size favours files of a few thousand bytes,
// which reach past the ring size, with some long and some tiny ones.
File RandomFile(Rng& rng) {
  static constexpr size_t kSizes[] = {0, 1, 2, 3, 17, 100, 1000, 4095, 4096, 4097, 6000, 9000};
  size_t n = rng.Below(4) == 0 ? kSizes[rng.Below(12)] : 1 + rng.Below(12000);
  if (rng.Below(40) == 0) n = 65535 - rng.Below(2) * rng.Below(30000);
  const uint32_t seed = rng.Next();
  switch (rng.Below(8)) {
    case 0:
      return mes::testing::RandomBytes(n, seed, 1 + rng.Below(rng.Below(2) == 0 ? 4 : 256));
    case 1:
      return mes::testing::EnglishLikeText(n, seed);
    case 2:
      return mes::testing::ScriptLikeBinary(n, seed);
    case 3: {  // runs of a byte and of a pair, over a small alphabet
      Rng local(seed);
      const uint32_t alphabet = 1 + local.Below(4);
      const uint32_t longest = 1 + local.Below(local.Below(2) == 0 ? 8 : 400);
      File out;
      while (out.size() < n) {
        const uint8_t a = static_cast<uint8_t>(local.Below(alphabet));
        const uint8_t b = static_cast<uint8_t>(local.Below(alphabet));
        const uint32_t length = 1 + local.Below(longest);
        const bool pairs = local.Below(2) == 0;
        for (uint32_t i = 0; i < length; ++i)
          out.push_back(pairs && i % 2 != 0 ? b : a);
      }
      out.resize(n);
      return out;
    }
    case 4: {  // a block repeated with changes
      Rng local(seed);
      const size_t block = 1 + local.Below(local.Below(2) == 0 ? 64 : 5000);
      const File pattern = mes::testing::RandomBytes(block, seed ^ 1, 1 + local.Below(256));
      const uint32_t changes = local.Below(50);
      File out(n);
      for (size_t i = 0; i < n; ++i) {
        out[i] =
            local.Below(1000) < changes ? static_cast<uint8_t>(local.Below(4)) : pattern[i % block];
      }
      return out;
    }
    case 5: {  // period 4095 or 4096, sometimes with zeros around ring position 0
      Rng local(seed);
      const size_t period = 4095 + local.Below(2);
      const File base = mes::testing::RandomBytes(period, seed ^ 2, 1 + local.Below(256));
      File out(n);
      for (size_t i = 0; i < n; ++i)
        out[i] = base[i % period];
      const size_t from = 4095 - local.Below(3);
      const size_t zeros = local.Below(2) == 0 ? 0 : local.Below(400);
      for (size_t i = from; i < n && i < from + zeros; ++i)
        out[i] = 0;
      return out;
    }
    case 6: {  // long runs of zeros among other bytes
      Rng local(seed);
      File out;
      while (out.size() < n) {
        const uint32_t length = 1 + local.Below(600);
        const uint8_t byte = local.Below(2) == 0 ? 0 : static_cast<uint8_t>(local.Next());
        out.insert(out.end(), length, byte);
      }
      out.resize(n);
      return out;
    }
    default: {  // a text with pieces of earlier files' kinds spliced in
      File out = mes::testing::EnglishLikeText(n, seed);
      Rng local(seed);
      for (size_t i = 0; i + 300 < n; i += 1 + local.Below(2000)) {
        const uint32_t length = local.Below(300);
        for (uint32_t k = 0; k < length; ++k)
          out[i + k] = static_cast<uint8_t>(local.Below(3));
      }
      return out;
    }
  }
}

struct Packers {
  PackerState literal_state;
  PackerState fast_state;
  ReferenceMatchFinder literal;
  FastMatchFinder fast;
  mesexpand::UnpackerState unpacker;
};

TEST(MescompFastFinderSlow, RandomizedRunsWithinTheTimeBudget) {
  const double budget = mes::testing::SlowBudgetSeconds();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<uint8_t> literal_out(kMescompLimit);
  std::vector<uint8_t> fast_out(kMescompLimit);
  std::vector<uint8_t> unpacked(kMescompLimit);
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint32_t runs = 0;
  for (uint32_t run_seed = 1; elapsed() < budget; ++run_seed, ++runs) {
    Rng rng(run_seed * 2654435761u);
    auto packers = std::make_unique<Packers>();
    const uint32_t count = 1 + rng.Below(5);
    bool unpacker_in_step = true;
    for (uint32_t f = 0; f < count && elapsed() < budget; ++f) {
      const File file = RandomFile(rng);
      const CodeResult a = PackBuffer(packers->literal_state, packers->literal, file, literal_out);
      const CodeResult b = PackBuffer(packers->fast_state, packers->fast, file, fast_out);
      ASSERT_EQ(a.overflow, b.overflow) << "run seed " << run_seed << ", file " << f;
      ASSERT_EQ(a.count, b.count) << "run seed " << run_seed << ", file " << f << " ("
                                  << file.size() << " bytes)";
      ASSERT_TRUE(std::equal(literal_out.begin(), literal_out.begin() + a.count, fast_out.begin()))
          << "run seed " << run_seed << ", file " << f << " (" << file.size() << " bytes)";
      ++files;
      bytes += file.size();
      // A file too big for a 16-bit stream has no MES file; the unpacker's ring no longer
      // follows the packer's for the rest of the run.
      if (a.overflow) unpacker_in_step = false;
      if (!unpacker_in_step) continue;
      const CodeResult u = mesexpand::UnpackBuffer(
          packers->unpacker, std::span<const uint8_t>(literal_out.data(), a.count), unpacked);
      ASSERT_TRUE(!u.overflow && File(unpacked.begin(), unpacked.begin() + u.count) == file)
          << "run seed " << run_seed << ", file " << f << " does not unpack to itself";
    }
  }
  std::printf("checked %llu files (%llu bytes) in %u runs in %.1f s\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes), runs,
              elapsed());
  RecordProperty("files_checked", std::to_string(files));
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace mes::mescomp
