// What the unpacking benchmarks share: their two inputs, the MES file of a 100,000-byte
// English-like text and of a 100,000-byte script-like binary (fixed seeds) with the same content
// compressed by zlib at level 9; the check of a decode; zlib's uncompress as a benchmark; and the
// rates of the decoders that the summary after the table reads.
#pragma once

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/inputs.h"

namespace mes::bench {

using Bytes = std::vector<uint8_t>;

struct UnpackInput {
  Bytes script;
  Bytes mes;
  Bytes zlib;
};

// Packs a script into its MES file.
using PackScript = Bytes (*)(const Bytes& script);

// Input 0 (the text) or 1 (the binary), packed by `pack` at the first call.
inline const UnpackInput& UnpackInputOf(int which, PackScript pack) {
  constexpr size_t kSize = 100000;
  const auto make = [pack](Bytes script) {
    UnpackInput input;
    input.script = std::move(script);
    input.mes = pack(input.script);
    uLongf length = compressBound(static_cast<uLong>(input.script.size()));
    input.zlib.resize(length);
    compress2(input.zlib.data(), &length, input.script.data(),
              static_cast<uLong>(input.script.size()), 9);
    input.zlib.resize(length);
    return input;
  };
  static const UnpackInput text = make(mes::testing::EnglishLikeText(kSize, 2024));
  static const UnpackInput script = make(mes::testing::ScriptLikeBinary(kSize, 2024));
  return which == 0 ? text : script;
}

inline const char* InputName(int which) {
  return which == 0 ? "text" : "script";
}

// The input of a benchmark's name ("/1" is the binary).
inline int InputOfName(const std::string& name) {
  return name.find("/1") != std::string::npos ? 1 : 0;
}

// Decoder -> input -> bytes produced per second.
inline std::map<std::string, std::map<int, double>>& Rates() {
  static std::map<std::string, std::map<int, double>> rates;
  return rates;
}

// Keeps a decoder's rate on an input: the median where there is one, else the first run.
inline void KeepRate(const char* decoder, int which, size_t bytes, double seconds, bool median) {
  double& rate = Rates()[decoder][which];
  if (median || rate == 0) rate = static_cast<double>(bytes) / seconds;
}

// Fails the benchmark unless `out` holds the script, and counts the bytes produced.
inline void CheckDecoded(benchmark::State& state, const Bytes& expected, const Bytes& out,
                         size_t count) {
  if (count != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin()))
    state.SkipWithError("decoded bytes differ from the script");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(expected.size()));
}

// zlib's uncompress over the input's zlib form.
inline void BenchmarkUncompress(benchmark::State& state, const UnpackInput& input) {
  Bytes out(input.script.size() + 1);
  size_t count = 0;
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(out.size());
    uncompress(out.data(), &length, input.zlib.data(), static_cast<uLong>(input.zlib.size()));
    count = length;
    benchmark::DoNotOptimize(out.data());
  }
  CheckDecoded(state, input.script, out, count);
}

}  // namespace mes::bench
