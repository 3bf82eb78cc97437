// Packs a few files cut from the fuzz input in one run with the plain scan and with the fast
// MatchFinder of the first-generation packer; aborts when their MES bytes differ, or when one
// unpacker run over the streams, in the same order, does not give the files back.
//
// Input layout: byte 0 gives the number of files (1 to 4); each file but the last takes a 16-bit
// little-endian length (wrapped to what is left) and then that many bytes; the last takes the rest.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "mescomp/fast_match_finder.h"
#include "mescomp/pack_buffer.h"
#include "mescomp/reference_match_finder.h"
#include "mesexpand/unpack_buffer.h"

namespace {

using mes::CodeResult;
using mes::kMescompLimit;

struct Packers {
  mes::mescomp::PackerState literal_state;
  mes::mescomp::PackerState fast_state;
  mes::mescomp::ReferenceMatchFinder literal;
  mes::mescomp::FastMatchFinder fast;
  mes::mesexpand::UnpackerState unpacker;
};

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
  files.emplace_back(data + at, std::min(size - at, size_t{kMescompLimit}));
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> literal_out(kMescompLimit);
  static std::vector<uint8_t> fast_out(kMescompLimit);
  static std::vector<uint8_t> unpacked(kMescompLimit);
  auto packers = std::make_unique<Packers>();
  bool unpacker_in_step = true;
  for (const std::span<const uint8_t> file : SplitFiles(data, size)) {
    const CodeResult a =
        mes::mescomp::PackBuffer(packers->literal_state, packers->literal, file, literal_out);
    const CodeResult b =
        mes::mescomp::PackBuffer(packers->fast_state, packers->fast, file, fast_out);
    if (a.overflow != b.overflow || a.count != b.count ||
        std::memcmp(literal_out.data(), fast_out.data(), a.count) != 0) {
      std::abort();
    }
    // A file too big for a 16-bit stream has no MES file; the unpacker's ring no longer follows.
    if (a.overflow) unpacker_in_step = false;
    if (!unpacker_in_step) continue;
    const CodeResult u = mes::mesexpand::UnpackBuffer(
        packers->unpacker, std::span<const uint8_t>(literal_out.data(), a.count), unpacked);
    if (u.overflow || u.count != file.size() ||
        (u.count != 0 && std::memcmp(unpacked.data(), file.data(), u.count) != 0)) {
      std::abort();
    }
  }
  return 0;
}
