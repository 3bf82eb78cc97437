// A longer randomized run of the smallest-stream packer: inputs of random segments (text,
// script-like records, small alphabets, runs, pair repeats, and copies from distances around the
// window size and from the indices at ring position 0), until the time budget is spent. For each:
// the table of longest usable matches equals the reference scan of every source, the stream unpacks
// to the input with a fresh ring and with one full of other bytes, and it is never larger than the
// default mode's. MES_SLOW_SECONDS sets the budget (default 60 seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/second_generation/best_packer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_usable_matches.h"
#include "lib/unpack/unpack_buffer.h"
#include "support/inputs.h"

namespace mes::second_generation {
namespace {

using Bytes = std::vector<uint8_t>;
using mes::testing::Rng;

Bytes SegmentedInput(Rng& rng, uint32_t size) {
  const Bytes text = mes::testing::EnglishLikeText(size, rng.Next());
  const Bytes script = mes::testing::ScriptLikeBinary(size, rng.Next());
  const uint32_t alphabet = std::vector<uint32_t>{2, 3, 4, 16, 256}[rng.Below(5)];
  Bytes out;
  while (out.size() < size) {
    const uint32_t len = 1 + rng.Below(rng.Below(4) == 0 ? 600 : 40);
    const uint32_t kind = rng.Below(7);
    if (kind == 0) {
      for (uint32_t k = 0; k < len; ++k)
        out.push_back(static_cast<uint8_t>(rng.Below(alphabet)));
    } else if (kind <= 2) {
      const Bytes& from = kind == 1 ? text : script;
      const uint32_t at = rng.Below(size - std::min(len, size) + 1);
      out.insert(out.end(), from.begin() + at, from.begin() + at + std::min(len, size - at));
    } else if (kind == 3) {
      out.insert(out.end(), len, static_cast<uint8_t>(rng.Below(alphabet)));
    } else if (kind == 4) {
      for (uint32_t k = 0; k < len; ++k)
        out.push_back(static_cast<uint8_t>(k % 2 ? 'b' : 'a'));
    } else if (!out.empty()) {
      // A copy from 4090 to 4101 bytes back, from near an index at ring position 0, or from
      // anywhere in the last 4200 bytes (it may overlap what it makes).
      const size_t n = out.size();
      size_t from;
      if (kind == 5) {
        from = n - std::min<size_t>(n, 4090 + rng.Below(12));
      } else if (n > 4100 && rng.Below(2) == 0) {
        from = std::min(n - 1, (n - 1 - rng.Below(4096)) / 4096 * 4096 + 4092 + rng.Below(7));
      } else {
        from = n - 1 - rng.Below(static_cast<uint32_t>(std::min<size_t>(n, 4200)));
      }
      for (uint32_t k = 0; k < len; ++k)
        out.push_back(out[from + k]);
    }
  }
  out.resize(size);
  return out;
}

struct Packers {
  BestPackerState best;
  PackerState packer;
  FastMatchFinder finder;
  unpack::UnpackerState unpacker;
  std::vector<uint8_t> lengths = std::vector<uint8_t>(kScriptLimit);
  std::vector<uint16_t> positions = std::vector<uint16_t>(kScriptLimit);
};

Bytes Unpack(Packers& p, const Bytes& mes, uint8_t fill) {
  p.unpacker = unpack::UnpackerState{};
  std::fill(p.unpacker.ring.bytes.begin(), p.unpacker.ring.bytes.end(), fill);
  Bytes out(kScriptLimit + 1);
  out.resize(unpack::UnpackBuffer(p.unpacker, mes, out).count);
  return out;
}

TEST(BestSlow, SegmentedInputsUntilTheBudgetIsSpent) {
  const mes::testing::SlowBudget budget;
  const auto p = std::make_unique<Packers>();
  uint64_t inputs = 0;
  for (uint32_t seed = 1; budget.Left(); ++seed) {
    Rng rng(seed);
    const uint32_t size = seed % 8 == 0 ? kScriptLimit - rng.Below(3) : 1 + rng.Below(20000);
    const Bytes in = SegmentedInput(rng, size);
    Bytes mes(MaxPackedSize(size) + 1);
    mes.resize(PackBest(p->best, in, mes).count);
    const UsableMatches reference{std::span(p->lengths).first(size),
                                  std::span(p->positions).first(size)};
    ReferenceUsableMatches(in, reference);
    ASSERT_TRUE(
        std::equal(reference.lengths.begin(), reference.lengths.end(), p->best.lengths.begin()))
        << "seed " << seed;
    ASSERT_EQ(Unpack(*p, mes, 0), in) << "seed " << seed;
    ASSERT_EQ(Unpack(*p, mes, 0x5A), in) << "seed " << seed;
    Bytes fast(MaxPackedSize(size) + 1);
    ASSERT_LE(mes.size(), PackBuffer(p->packer, p->finder, in, fast).count) << "seed " << seed;
    ++inputs;
  }
  std::printf("checked %llu inputs in %.1f s\n", static_cast<unsigned long long>(inputs),
              budget.Spent());
  RecordProperty("inputs", std::to_string(inputs));
}

}  // namespace
}  // namespace mes::second_generation
