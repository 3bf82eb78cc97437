// The coders as the tests, fuzz targets and benchmarks drive them: a packer (state and finder of
// one generation) and an unpacker that each keep their ring for a whole run, as the programs do,
// and hand back byte vectors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/first_generation/pack_buffer.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/stream/format.h"
#include "lib/unpack/unpack_buffer.h"

namespace mes::testing {

// A packer of one generation: `State` is its PackerState, `Finder` one of its MatchFinders. The
// state and the finder live on the heap (the fast finders are large) for the packer's lifetime,
// so the files packed in turn form one run.
template <typename State, typename Finder>
class Packer {
 public:
  Packer() : state_(std::make_unique<State>()), finder_(std::make_unique<Finder>()) {}

  // The MES bytes of `in` as the next file of the run, with room for the largest stream of its
  // size. The coder's result goes to `result` when given; a stream that overflowed comes back
  // empty otherwise, which no stream is.
  std::vector<uint8_t> Pack(std::span<const uint8_t> in, CodeResult* result = nullptr) {
    std::vector<uint8_t> out(MaxPackedSize(in.size()));
    const CodeResult packed = PackBuffer(*state_, *finder_, in, out);
    if (result != nullptr) *result = packed;
    out.resize(packed.overflow && result == nullptr ? 0 : packed.count);
    return out;
  }

  State& state() { return *state_; }
  Finder& finder() { return *finder_; }

 private:
  std::unique_ptr<State> state_;
  std::unique_ptr<Finder> finder_;
};

// The unpacker, its ring kept for the whole run.
class Unpacker {
 public:
  Unpacker() : state_(std::make_unique<unpack::UnpackerState>()) {}

  // The script bytes of `mes` as the next file of the run, with room for `capacity` bytes. The
  // coder's result goes to `result` when given.
  std::vector<uint8_t> Unpack(std::span<const uint8_t> mes, size_t capacity = kScriptLimit,
                              CodeResult* result = nullptr) {
    std::vector<uint8_t> out(capacity);
    const CodeResult unpacked = unpack::UnpackBuffer(*state_, mes, out);
    if (result != nullptr) *result = unpacked;
    out.resize(unpacked.count);
    return out;
  }

  unpack::UnpackerState& state() { return *state_; }

 private:
  std::unique_ptr<unpack::UnpackerState> state_;
};

}  // namespace mes::testing
