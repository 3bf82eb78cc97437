// Packs the data with the plain window scan and with the indexed match finder; any difference in
// the MES bytes aborts, and so does a stream that does not unpack to the data.
//
// The window search only runs from the 4097th byte of a file on, so a short input is put behind a
// prefix of pseudo-random bytes whose length (4033 to 4096, taken from the first byte) decides
// which of its bytes meet ring position 0; inputs of more than 4096 bytes are packed as they are.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame/tool_settings.h"
#include "mescomp2/fast_match_finder.h"
#include "mescomp2/pack_buffer.h"
#include "mescomp2/reference_match_finder.h"
#include "mesexpand/unpack_buffer.h"

namespace {

struct State {
  mes::mescomp2::PackerState plain_packer;
  mes::mescomp2::PackerState fast_packer;
  mes::mescomp2::ReferenceMatchFinder plain;
  mes::mescomp2::FastMatchFinder fast;
  std::vector<uint8_t> script;
  std::vector<uint8_t> plain_out;
  std::vector<uint8_t> fast_out;
  std::vector<uint8_t> back;
};

State& Shared() {
  static const std::unique_ptr<State> state = std::make_unique<State>();
  return *state;
}

void MakeScript(const uint8_t* data, size_t size, std::vector<uint8_t>& script) {
  script.clear();
  if (size > mes::kRingSize) {
    script.assign(data, data + std::min<size_t>(size, mes::kFrameBufferSize));
    return;
  }
  if (size == 0) return;
  const uint32_t prefix = mes::kRingSize - data[0] % 64;
  uint32_t x = 0x9E3779B9u ^ data[0];
  for (uint32_t i = 0; i < prefix; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    script.push_back(static_cast<uint8_t>(x >> 24));
  }
  script.insert(script.end(), data + 1, data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State& s = Shared();
  MakeScript(data, size, s.script);
  const size_t bound = (9 * s.script.size() + 17) / 8 + 1;
  s.plain_out.resize(bound);
  s.fast_out.resize(bound);
  const mes::CodeResult plain =
      mes::mescomp2::PackBuffer(s.plain_packer, s.plain, s.script, s.plain_out);
  const mes::CodeResult fast =
      mes::mescomp2::PackBuffer(s.fast_packer, s.fast, s.script, s.fast_out);
  if (plain.count != fast.count || plain.overflow || fast.overflow ||
      !std::equal(s.plain_out.begin(), s.plain_out.begin() + plain.count, s.fast_out.begin())) {
    std::abort();
  }
  s.back.resize(s.script.size() + 1);
  mes::mesexpand::UnpackerState unpacker;  // fresh: the stream must not need an earlier one
  const mes::CodeResult unpacked = mes::mesexpand::UnpackBuffer(
      unpacker, std::span<const uint8_t>(s.fast_out.data(), fast.count), s.back);
  // An empty script packs to the end token alone and unpacks to nothing.
  if (unpacked.overflow || unpacked.count != s.script.size() ||
      !std::equal(s.script.begin(), s.script.end(), s.back.begin())) {
    std::abort();
  }
  return 0;
}
