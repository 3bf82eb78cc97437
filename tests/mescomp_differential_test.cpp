// The fast MatchFinder of the first-generation packer against the reference scan: both pack the
// same files through PackBuffer, each with its own packer state, and must write the same MES bytes,
// also across the files of one run, where the ring carries what earlier files left. One unpacker
// run over the streams must give the files back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/inputs.h"
#include "support/same_pack.h"
#include "support/test_util.h"

namespace mes::mescomp {
namespace {

using File = std::vector<uint8_t>;
using Run = std::vector<File>;
using mes::testing::Rng;

// Packs the files in order with both finders and unpacks them in one unpacker run.
void CheckRun(const Run& run, const std::string& what) {
  mes::testing::MescompSamePack same;
  for (const File& file : run) {
    const std::string failure = same.Next(file);
    ASSERT_EQ(failure, "") << what << ", a run of " << run.size() << " files";
  }
}

// --- Inputs -----------------------------------------------------------------------------------

File Concat(std::initializer_list<File> parts) {
  File out;
  for (const File& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

File Repeat(uint8_t byte, size_t n) {
  return File(n, byte);
}

File Text(const char* text) {
  return mes::testing::Text(text);
}

File NonZeroRandom(size_t n, uint32_t seed) {
  File out = mes::testing::RandomBytes(n, seed, 255);
  for (uint8_t& b : out)
    ++b;
  return out;
}

File Runs(size_t n, uint32_t seed, uint32_t alphabet, uint32_t longest) {
  return mes::testing::ByteAndPairRuns(n, seed, alphabet, longest, 'a');
}

// A random block repeated with a few changes: many candidates of 17 bytes and more, equally long
// ones at several distances, and tails that end the input inside an attempt.
File RepeatedBlock(size_t n, uint32_t seed, size_t block, uint32_t changes_per_mille) {
  return mes::testing::RepeatedPattern(n, mes::testing::RandomBytes(block, seed ^ 0xB10C, 16), seed,
                                       changes_per_mille, 16);
}

// Short words from a tiny vocabulary between random separators: equally long occurrences that the
// tie rule decides.
File Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"xy", "xyz", "ab", "abx", "yx", "zz", "bab", "xyab"};
  Rng rng(seed);
  File out;
  while (out.size() < n) {
    for (const char* c = kWords[rng.Below(8)]; *c != 0; ++c)
      out.push_back(static_cast<uint8_t>(*c));
    out.push_back(static_cast<uint8_t>('A' + rng.Below(20)));
  }
  out.resize(n);
  return out;
}

// A first file whose bytes 4095 onwards (ring position 0 onwards) are `at_zero` zero bytes after a
// non-zero byte, later followed by `ahead` zeros and `tail` further bytes: the attempt that starts
// at ring position 0 is never recorded, counts past 17 and wraps after 256 bytes, or stops the
// scan when the zeros run to the end of the input.
File ZerosAtRingZero(size_t at_zero, size_t gap, size_t ahead, size_t tail, uint32_t seed) {
  return Concat({NonZeroRandom(4095, seed), Repeat(0, at_zero), NonZeroRandom(gap, seed + 1),
                 Repeat(0, ahead), NonZeroRandom(tail, seed + 2)});
}

// Bytes other than 0, 'a' and 'b'.
File Filler(size_t n, uint32_t seed) {
  File out = mes::testing::RandomBytes(n, seed, 150);
  for (uint8_t& b : out)
    b = static_cast<uint8_t>(b + 'c');
  return out;
}

File AbTimes(size_t n) {
  File out;
  for (size_t i = 0; i < n; ++i)
    out.insert(out.end(), {'a', 'b'});
  return out;
}

// A first file that leaves a, b, a, b ... at ring positions 0 onwards, with `leads_before` bytes a
// before them (up to ring position 4095), and later asks for a b a b ...: whether ring position 0
// starts an attempt depends on the run of a that reaches it across the end of the ring.
File PairAtRingZero(size_t leads_before, uint32_t seed) {
  return Concat({Filler(4095 - leads_before, seed), Repeat('a', leads_before), AbTimes(20),
                 Filler(860, seed + 1), AbTimes(10), Text("Z"), Filler(500, seed + 2)});
}

// Data of period 4096 or 4095, repeated exactly: the oldest slot or ring position 0 holds the best
// candidate.
File ExactPeriod(size_t n, size_t period, uint32_t seed, uint32_t alphabet) {
  return mes::testing::RepeatedPattern(n, mes::testing::RandomBytes(period, seed, alphabet), seed,
                                       0, 1);
}

File LettersFourTimes() {
  File out;
  for (int round = 0; round < 4; ++round) {
    for (char c = 'A'; c <= 'T'; ++c)
      out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

struct RunCase {
  const char* what;
  std::function<Run()> make;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) {
  return os << c.what;
}

class MescompFastFinder : public ::testing::TestWithParam<RunCase> {};

TEST_P(MescompFastFinder, SameStreamsAsTheReferenceScan) {
  CheckRun(GetParam().make(), GetParam().what);
}

using mes::testing::EnglishLikeText;
using mes::testing::RandomBytes;
using mes::testing::ScriptLikeBinary;

INSTANTIATE_TEST_SUITE_P(
    SingleFiles, MescompFastFinder,
    ::testing::Values(
        RunCase{"short texts",
                [] {
                  return Run{Text("A"),         Text("AB"),         Text("aaaaaaa"),
                             Text("abcabcabc"), Text("abababab"),   Text("aabaabaabaab"),
                             Text("xyQxyRxyS"), LettersFourTimes(), Text("aab ab aab ab aaab ab"),
                             Text("abcdefgh"),  Text("abcdefgh")};
                }},
        RunCase{"random bytes around the ring size",
                [] {
                  Run run;
                  for (size_t n : {2, 3, 17, 18, 255, 4094, 4095, 4096, 4097, 8192, 9000}) {
                    run.push_back(RandomBytes(n, static_cast<uint32_t>(n)));
                  }
                  return run;
                }},
        RunCase{"small alphabets",
                [] {
                  return Run{RandomBytes(12000, 2, 2), RandomBytes(12000, 3, 3),
                             RandomBytes(9000, 4, 4), RandomBytes(6000, 8, 8)};
                }},
        RunCase{"English-like text of 65535 bytes", [] { return Run{EnglishLikeText(65535, 1)}; }},
        RunCase{"script-like binary of 65535 bytes",
                [] { return Run{ScriptLikeBinary(65535, 2)}; }},
        RunCase{"65535 zeros and 65535 bytes of a run-heavy mix",
                [] {
                  return Run{Repeat(0, 65535), Runs(65535, 7, 3, 300)};
                }},
        RunCase{
            "runs and pair runs",
            [] {
              return Run{Runs(20000, 11, 2, 6), Runs(20000, 12, 3, 40), Runs(12000, 13, 2, 600)};
            }},
        RunCase{"repeated blocks: the 17-byte stop, ties, the end of the input",
                [] {
                  return Run{RepeatedBlock(20000, 21, 37, 5), RepeatedBlock(15000, 22, 300, 20),
                             RepeatedBlock(9000, 23, 2000, 2), RepeatedBlock(6000, 24, 5, 100)};
                }},
        RunCase{"a tiny vocabulary: ties", [] { return Run{Words(20000, 31)}; }},
        RunCase{"period 4096 and 4095: candidates at the oldest slot and at ring position 0", [] {
                  return Run{ExactPeriod(14000, 4096, 41, 256), ExactPeriod(14000, 4095, 42, 256),
                             ExactPeriod(12000, 4096, 43, 3)};
                }}));

// Each file writes every ring position before the coding positions that matter, so what earlier
// files of the run left does not change what is checked.
INSTANTIATE_TEST_SUITE_P(
    RingPositionZero, MescompFastFinder,
    ::testing::Values(
        RunCase{"256 zeros at ring position 0, 300 ahead: the wrap starts a new attempt",
                [] { return Run{ZerosAtRingZero(256, 900, 300, 500, 51)}; }},
        RunCase{"300 zeros at ring position 0, 600 ahead",
                [] { return Run{ZerosAtRingZero(300, 900, 600, 100, 52)}; }},
        RunCase{"255 and 257 zeros at ring position 0",
                [] {
                  return Run{ZerosAtRingZero(255, 700, 400, 50, 53),
                             ZerosAtRingZero(257, 700, 257, 50, 54)};
                }},
        RunCase{"a pair at ring position 0 after runs of its lead byte of 0 to 3",
                [] {
                  Run run;
                  for (uint32_t leads = 0; leads <= 3; ++leads) {
                    run.push_back(PairAtRingZero(leads, 91 + leads));
                  }
                  return run;
                }},
        RunCase{"zeros at ring position 0 run to the end of the input", [] {
                  return Run{ZerosAtRingZero(300, 900, 200, 0, 55),
                             ZerosAtRingZero(300, 900, 256, 0, 56),
                             ZerosAtRingZero(20, 900, 30, 0, 57)};
                }}));

INSTANTIATE_TEST_SUITE_P(
    MultiFileRuns, MescompFastFinder,
    ::testing::Values(RunCase{"text, the same text again, an empty file, one byte, binary",
                              [] {
                                const File text = EnglishLikeText(3000, 61);
                                return Run{text,
                                           text,
                                           File{},
                                           File{'x'},
                                           ScriptLikeBinary(9000, 62),
                                           Text("abcdefgh"),
                                           Text("abcdefgh")};
                              }},
                      RunCase{"short files that read what longer ones left in the ring",
                              [] {
                                Run run{Runs(5000, 71, 3, 30)};
                                for (uint32_t i = 0; i < 12; ++i)
                                  run.push_back(Runs(40 + 97 * i, 72 + i, 3, 30));
                                run.push_back(RandomBytes(6000, 90, 4));
                                return run;
                              }},
                      RunCase{"files longer than the ring, then shorter ones", [] {
                                return Run{ScriptLikeBinary(20000, 81),
                                           EnglishLikeText(5000, 82),
                                           RepeatedBlock(700, 83, 50, 10),
                                           ZerosAtRingZero(300, 900, 400, 20, 84),
                                           ExactPeriod(4500, 4095, 85, 4),
                                           EnglishLikeText(65535, 86)};
                              }}));

}  // namespace
}  // namespace mes::mescomp
