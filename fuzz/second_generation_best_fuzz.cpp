// Packs the data with the smallest-stream packer and checks that the stream unpacks to the data
// with a fresh ring and with a ring full of other bytes, that it is never larger than the default
// mode's stream, that the same data packs to the same bytes again, and (up to 9,000 bytes) that
// the table of longest usable matches equals the reference scan of every source.
//
// When the first byte is odd, the rest of the data is put behind 4,033 to 4,096 pseudo-random bytes
// (the count taken from the first byte), so that short inputs meet ring position 0 and distance
// 4096; otherwise the data is packed as it is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lib/second_generation/best_packer.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/second_generation/reference_usable_matches.h"
#include "lib/stream/format.h"
#include "lib/unpack/unpack_buffer.h"

namespace {

struct State {
  mes::second_generation::BestPackerState best;
  mes::second_generation::PackerState packer;
  mes::second_generation::FastMatchFinder finder;
  mes::unpack::UnpackerState unpacker;
  std::vector<uint8_t> script;
  std::vector<uint8_t> best_out;
  std::vector<uint8_t> again_out;
  std::vector<uint8_t> default_out;
  std::vector<uint8_t> back;
  std::vector<uint8_t> lengths;
  std::vector<uint8_t> reference_lengths;
  std::vector<uint16_t> reference_positions;
};

State& Shared() {
  static const std::unique_ptr<State> state = std::make_unique<State>();
  return *state;
}

void MakeScript(const uint8_t* data, size_t size, std::vector<uint8_t>& script) {
  script.clear();
  if (size != 0 && data[0] % 2 == 1) {
    const uint32_t prefix = mes::kRingSize - data[0] % 64;
    uint32_t x = 0x9E3779B9u ^ data[0];
    for (uint32_t i = 0; i < prefix; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      script.push_back(static_cast<uint8_t>(x >> 24));
    }
    ++data, --size;
  }
  script.insert(script.end(), data, data + std::min<size_t>(size, mes::kScriptLimit));
  script.resize(std::min<size_t>(script.size(), mes::kScriptLimit));
}

bool UnpacksTo(State& s, const std::vector<uint8_t>& mes, size_t count, bool after_other_files) {
  s.unpacker = mes::unpack::UnpackerState{};
  if (after_other_files)
    std::fill(s.unpacker.ring.bytes.begin(), s.unpacker.ring.bytes.end(), 0xA5);
  s.back.resize(s.script.size() + 1);
  const mes::CodeResult unpacked =
      mes::unpack::UnpackBuffer(s.unpacker, std::span<const uint8_t>(mes.data(), count), s.back);
  return !unpacked.overflow && unpacked.count == s.script.size() &&
         std::equal(s.script.begin(), s.script.end(), s.back.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State& s = Shared();
  MakeScript(data, size, s.script);
  const size_t bound = (9 * s.script.size() + 17) / 8 + 1;
  s.best_out.resize(bound);
  s.again_out.resize(bound);
  s.default_out.resize(bound);
  const mes::CodeResult best = mes::second_generation::PackBest(s.best, s.script, s.best_out);
  s.lengths.assign(s.best.lengths.begin(), s.best.lengths.begin() + s.script.size());
  const mes::CodeResult fast =
      mes::second_generation::PackBuffer(s.packer, s.finder, s.script, s.default_out);
  if (best.overflow || fast.overflow || best.count > fast.count) std::abort();
  if (!UnpacksTo(s, s.best_out, best.count, false) || !UnpacksTo(s, s.best_out, best.count, true)) {
    std::abort();
  }
  const mes::CodeResult again = mes::second_generation::PackBest(s.best, s.script, s.again_out);
  if (again.count != best.count ||
      !std::equal(s.best_out.begin(), s.best_out.begin() + best.count, s.again_out.begin())) {
    std::abort();
  }
  if (s.script.size() <= 9000) {
    s.reference_lengths.resize(s.script.size());
    s.reference_positions.resize(s.script.size());
    mes::second_generation::ReferenceUsableMatches(
        s.script,
        mes::second_generation::UsableMatches{s.reference_lengths, s.reference_positions});
    if (s.reference_lengths != s.lengths) std::abort();
  }
  return 0;
}
