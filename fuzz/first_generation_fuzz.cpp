// Packs a few files cut from the fuzz input in one run with the reference scan and with the fast
// MatchFinder of the first-generation packer; aborts when their MES bytes differ, when one
// unpacker run over the streams, in the same order, does not give the files back, or when a stream
// fails the packer's check before commit (its ring carried over the run). A second run packs the
// same files with the split packer, in 2 to 12 pieces that run one after another on this thread,
// and with the fast finder alone: both must write the same bytes and leave the same ring.
//
// Input layout: byte 0 gives the number of files (1 to 4); each file but the last takes a 16-bit
// little-endian length (wrapped to what is left) and then that many bytes; the last takes the rest.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/same_pack.h"
#include "support/same_split.h"

namespace {

using mes::kFirstGenerationLimit;

std::vector<std::span<const uint8_t>> SplitFiles(const uint8_t* data, size_t size) {
  std::vector<std::span<const uint8_t>> files;
  if (size == 0) return files;
  const uint32_t count = 1 + data[0] % 4;
  size_t at = 1;
  for (uint32_t f = 0; f + 1 < count && at + 2 <= size; ++f) {
    const size_t left = size - at - 2;
    const size_t length = (data[at] | (data[at + 1] << 8)) % (left + 1);
    files.emplace_back(data + at + 2, length);
    at += 2 + length;
  }
  files.emplace_back(data + at, std::min(size - at, size_t{kFirstGenerationLimit}));
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mes::testing::FirstGenerationSamePack same;
  const std::vector<std::span<const uint8_t>> files = SplitFiles(data, size);
  for (const std::span<const uint8_t> file : files)
    mes::testing::AbortOnFailure(same.Next(file));
  static mes::testing::FirstGenerationSameSplit split;
  split.Restart();
  const uint32_t pieces = size > 0 ? 2 + data[size - 1] % 11 : 2;
  for (const std::span<const uint8_t> file : files)
    mes::testing::AbortOnFailure(split.Next(file, pieces));
  return 0;
}
