// Packs the data with the reference window scan and with the fast match finder; any difference in
// the MES bytes aborts, and so does a stream that does not unpack to the data on its own or that
// fails the packer's check before commit. The split packer must write the fast finder's bytes too,
// in 2 to 12 pieces (the count taken from the last byte), which run one after another on this
// thread. The packers keep their state from input to input, as over the files of a run.
//
// The window search only runs from the 4097th byte of a file on, so a short input is put behind a
// prefix of pseudo-random bytes whose length (4033 to 4096, taken from the first byte) decides
// which of its bytes meet ring position 0; inputs of more than 4096 bytes are packed as they are.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/stream/format.h"
#include "support/same_pack.h"
#include "support/same_split.h"

namespace {

void MakeScript(const uint8_t* data, size_t size, std::vector<uint8_t>& script) {
  script.clear();
  if (size > mes::kRingSize) {
    script.assign(data, data + std::min<size_t>(size, mes::kScriptLimit));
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
  static mes::testing::SecondGenerationSamePack<> same;
  static std::vector<uint8_t> script;
  MakeScript(data, size, script);
  mes::testing::AbortOnFailure(same.Next(script));
  static mes::testing::SecondGenerationSameSplit split;
  if (size > 0) mes::testing::AbortOnFailure(split.Next(script, 2 + data[size - 1] % 11));
  return 0;
}
