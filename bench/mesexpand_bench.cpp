// Unpacking speed: the fast UnpackBuffer, the bit-by-bit reference and zlib's uncompress, on the
// MES file of a 100,000-byte English-like text and of a 100,000-byte script-like binary (fixed
// seeds, packed by mescomp2's fast finder; zlib compresses the same content at level 9). Rates
// count the bytes produced. After the run it prints the sizes and the ratios fast/reference and
// fast/zlib for each input (from the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/pack_buffer.h"
#include "lib/unpack/reference_unpacker.h"
#include "lib/unpack/unpack_buffer.h"
#include "support/inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kInputSize = 100000;

struct Input {
  Bytes script;
  Bytes mes;
  Bytes zlib;
};

Input Make(Bytes script) {
  // Both packed forms come from the same script, so the decoders are compared on equal content.
  // The parameter is moved from here, which is why the code below reads `input.script` instead.
  Input input;
  input.script = std::move(script);
  auto packer = std::make_unique<mes::mescomp2::PackerState>();
  auto finder = std::make_unique<mes::mescomp2::FastMatchFinder>();
  // Sized for the largest packed result, then cut to the real count, because the decoders later
  // take the whole vector as their input.
  input.mes.resize(mes::MaxPackedSize(input.script.size()) + 1);
  const mes::CodeResult packed =
      mes::mescomp2::PackBuffer(*packer, *finder, input.script, input.mes);
  input.mes.resize(packed.count);
  // `length` goes into compress2 as the room available and comes back as the compressed size,
  // hence the second resize.
  uLongf length = compressBound(static_cast<uLong>(input.script.size()));
  input.zlib.resize(length);
  compress2(input.zlib.data(), &length, input.script.data(),
            static_cast<uLong>(input.script.size()), 9);
  input.zlib.resize(length);
  return input;
}

// The first call builds both inputs, whichever is asked for. The benchmarks call this before their
// timing loops, so the packing is never timed.
const Input& GetInput(int which) {
  static const Input text = Make(mes::testing::EnglishLikeText(kInputSize, 2024));
  static const Input script = Make(mes::testing::ScriptLikeBinary(kInputSize, 2024));
  return which == 0 ? text : script;
}

const char* InputName(int which) {
  return which == 0 ? "text" : "script";
}

// name of decoder -> input -> bytes produced per second.
std::map<std::string, std::map<int, double>>& Rates() {
  // Indexing a missing entry creates it as 0, which Take reads as "not measured yet" and
  // PrintSummary as "no ratio".
  static std::map<std::string, std::map<int, double>> rates;
  return rates;
}

// Runs after the timing loop, so it costs no measured time and sees the last iteration's output
// only. A mismatch marks the run as failed, and SummaryReporter then passes no rate on for it.
void Check(benchmark::State& state, const Bytes& expected, const Bytes& out, size_t count) {
  if (count != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin()))
    state.SkipWithError("decoded bytes differ from the script");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(expected.size()));
}

// With the decoder as a template argument, both unpackers run through the same loop and buffer
// setup.
template <mes::CodeResult (*Unpack)(mes::mesexpand::UnpackerState&, std::span<const uint8_t>,
                                    std::span<uint8_t>)>
void UnpackWith(benchmark::State& state) {
  const Input& input = GetInput(static_cast<int>(state.range(0)));
  // Static, so each decoder has one state of its own, reused by all iterations and runs and built
  // outside the loop.
  static mes::mesexpand::UnpackerState unpacker;
  Bytes out(mes::kScriptLimit);
  size_t count = 0;
  for (auto _ : state) {
    count = Unpack(unpacker, input.mes, out).count;
    benchmark::DoNotOptimize(out.data());
  }
  Check(state, input.script, out, count);
}

void BM_UnpackReference(benchmark::State& state) {
  UnpackWith<mes::mesexpand::ReferenceUnpackBuffer>(state);
}
void BM_UnpackFast(benchmark::State& state) {
  UnpackWith<mes::mesexpand::UnpackBuffer>(state);
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Input& input = GetInput(static_cast<int>(state.range(0)));
  Bytes out(mes::kScriptLimit);
  size_t count = 0;
  for (auto _ : state) {
    // Reset on each pass, since uncompress overwrites it with the size produced; otherwise the
    // next call would be told the buffer is only that large.
    uLongf length = static_cast<uLongf>(out.size());
    uncompress(out.data(), &length, input.zlib.data(), static_cast<uLong>(input.zlib.size()));
    count = length;
    benchmark::DoNotOptimize(out.data());
  }
  Check(state, input.script, out, count);
}

// The argument picks the input and ends up in the run's name as "/0" or "/1", from which Take
// recovers it.
BENCHMARK(BM_UnpackReference)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnpackFast)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps the rate of every benchmark (bytes produced per second of wall-clock time).
void PrintSummary() {
  auto& rates = Rates();
  std::printf("\n%-8s %10s %10s %10s %12s %12s %8s\n", "input", "script", "mes", "zlib -9",
              "reference", "fast", "zlib");
  for (int which : {0, 1}) {
    const Input& input = GetInput(which);
    std::printf("%-8s %10zu %10zu %10zu %10.1fMB/s %8.1fMB/s %6.1fMB/s\n", InputName(which),
                input.script.size(), input.mes.size(), input.zlib.size(),
                rates["reference"][which] / 1e6, rates["fast"][which] / 1e6,
                rates["zlib"][which] / 1e6);
  }
  std::printf("\n");
  for (int which : {0, 1}) {
    // A decoder left out by a benchmark filter has rate 0 here, so its ratio prints as 0.00
    // instead of dividing by zero.
    const double fast = rates["fast"][which];
    const double reference = rates["reference"][which];
    const double zlib = rates["zlib"][which];
    std::printf("%-8s fast/reference %6.2fx   fast/zlib %5.2fx\n", InputName(which),
                reference > 0 ? fast / reference : 0.0, zlib > 0 ? fast / zlib : 0.0);
  }
}

// Keeps each decoder's rate on each input for the summary.
void Take(const std::string& name, double seconds, bool median) {
  // Matches parts of the BM_ function names; a renamed or added benchmark that fits neither test
  // is filed under "zlib".
  const char* decoder = name.find("Reference") != std::string::npos ? "reference"
                        : name.find("Fast") != std::string::npos    ? "fast"
                                                                    : "zlib";
  const int which = name.find("/1") != std::string::npos ? 1 : 0;
  double& rate = Rates()[decoder][which];
  // The first repetition fills the empty slot, later ones are ignored, and the median replaces it.
  // With 210, 190 and 200 microseconds for 100,000 bytes, the rate starts at about 476 MB/s and
  // ends at 500 MB/s.
  if (median || rate == 0) rate = static_cast<double>(GetInput(which).script.size()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  return mes::bench::RunWithSummary(argc, argv, Take, PrintSummary);
}
