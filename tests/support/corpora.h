// The corpora of the differential tests, shared with the test that holds the library to the
// programs: inputs of the second generation (many equal candidates, occurrences at the far end of
// the window, the attempt at ring position 0) and runs of files of the first generation, whose
// ring carries what earlier files of a run left.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::testing {

// ---- Second generation -------------------------------------------------------------------------

using File = std::vector<uint8_t>;

// Runs of one byte and of two bytes in turn (a few longer than 256), random stretches, and copies
// of earlier stretches from anywhere up to a little beyond the window.
inline File RunsAndPairs(size_t n, uint32_t seed) {
  Rng rng(seed);
  File out;
  while (out.size() < n) {
    const uint32_t kind = rng.Below(4);
    const uint32_t len = rng.Below(8) == 0 ? 250 + rng.Below(100) : 1 + rng.Below(40);
    if (kind == 0) {
      out.insert(out.end(), len, static_cast<uint8_t>(rng.Below(4)));
    } else if (kind == 1) {
      const uint8_t a = static_cast<uint8_t>(rng.Below(4)), b = static_cast<uint8_t>(rng.Below(4));
      AppendPairRun(out, a, b, len);
    } else if (kind == 2 || out.size() < 64) {
      AppendRandom(out, rng, 1 + rng.Below(12), 16);
    } else {
      const size_t from =
          out.size() - 1 - rng.Below(static_cast<uint32_t>(std::min<size_t>(out.size(), 4400)));
      AppendCopy(out, from, std::min(len, 40u));
    }
  }
  out.resize(n);
  return out;
}

// Builds inputs around the input indices that sit at ring position 0 (4095, 8191, ...): filler
// bytes below 100, a marker byte of 200 or more before each planted copy so that a token begins
// exactly at its first byte, and blocks planted at and around ring position 0.
class PositionZeroBuilder {
 public:
  explicit PositionZeroBuilder(uint32_t seed) : rng_(seed) {}

  PositionZeroBuilder& FillTo(size_t index) {
    while (out_.size() < index)
      out_.push_back(static_cast<uint8_t>(rng_.Below(100)));
    return *this;
  }
  PositionZeroBuilder& Run(uint32_t n, uint8_t byte = 150) {
    out_.insert(out_.end(), n, byte);
    return *this;
  }
  PositionZeroBuilder& Block(uint32_t n) {
    AppendRandom(out_, rng_, n, 56, 100);
    return *this;
  }
  // A marker, then a copy of `n` bytes from index `from`.
  PositionZeroBuilder& MarkedCopy(size_t from, uint32_t n) {
    out_.push_back(static_cast<uint8_t>(200 + marker_++ % 56));
    AppendCopy(out_, from, n);
    return *this;
  }
  size_t size() const { return out_.size(); }
  File Take() { return std::move(out_); }

 private:
  Rng rng_;
  File out_;
  uint32_t marker_ = 0;
};

// Random blocks planted across, at and just after ring position 0, and copied later.
inline File PositionZeroBlocks(uint32_t seed) {
  PositionZeroBuilder b(seed);
  for (uint32_t anchor : {4095u, 8191u, 12287u}) {
    b.FillTo(anchor - 12).Block(60);
    for (uint32_t shift : {0u, 12u, 11u, 13u, 1u, 5u}) {
      b.FillTo(b.size() + 20 + shift * 7);
      b.MarkedCopy(anchor - 12 + shift, 30);
    }
    // A younger copy of the block from ring position 0 on: the copies of it that follow must use
    // it.
    b.FillTo(b.size() + 50);
    const size_t younger = b.size() + 1;
    b.MarkedCopy(anchor, 30);
    for (int i = 0; i < 3; ++i) {
      b.FillTo(b.size() + 30);
      b.MarkedCopy(younger, 30);
    }
  }
  b.FillTo(b.size() + 300);
  return b.Take();
}

struct GeneratedCase {
  const char* what;
  File (*make)();
};

// One file each, from 4096 bytes to 30,000.
inline const GeneratedCase kSecondGenerationCorpus[] = {
    GeneratedCase{"random bytes", [] { return RandomBytes(16000, 1); }},
    GeneratedCase{"two symbols", [] { return RandomBytes(12000, 2, 2); }},
    GeneratedCase{"three symbols", [] { return RandomBytes(12000, 3, 3); }},
    GeneratedCase{"four symbols", [] { return RandomBytes(12000, 4, 4); }},
    GeneratedCase{"English-like text", [] { return EnglishLikeText(30000, 5); }},
    GeneratedCase{"script-like binary", [] { return ScriptLikeBinary(30000, 6); }},
    GeneratedCase{"runs and pair runs", [] { return RunsAndPairs(20000, 7); }},
    GeneratedCase{"one byte throughout", [] { return File(9000, 0x41); }},
    GeneratedCase{"two bytes in turn", [] { return DriftingPeriod(9000, 2, 8, 256); }},
    GeneratedCase{"period 4094", [] { return DriftingPeriod(14000, 4094, 9, 256); }},
    GeneratedCase{"period 4095", [] { return DriftingPeriod(14000, 4095, 10, 256); }},
    GeneratedCase{"period 4096", [] { return DriftingPeriod(14000, 4096, 11, 256); }},
    GeneratedCase{"period 4097", [] { return DriftingPeriod(14000, 4097, 12, 256); }},
    GeneratedCase{"period 4098", [] { return DriftingPeriod(14000, 4098, 13, 256); }},
    GeneratedCase{"period 4095, four symbols", [] { return DriftingPeriod(14000, 4095, 14, 4); }},
    GeneratedCase{"blocks across ring position 0", [] { return PositionZeroBlocks(15); }},
    GeneratedCase{"4096 bytes", [] { return EnglishLikeText(4096, 16); }},
    GeneratedCase{"4097 bytes", [] { return EnglishLikeText(4097, 17); }},
    GeneratedCase{"4097 bytes, the last repeats the first",
                  [] {
                    File in = RandomBytes(4097, 18);
                    in[4096] = in[0];
                    return in;
                  }},
    GeneratedCase{"4096 bytes twice", [] {
                    // Literals alone the first time, so only the window can match.
                    const File once = LiteralsOnly(4096, 19);
                    File in = once;
                    in.insert(in.end(), once.begin(), once.end());
                    return in;
                  }}};

// ---- First generation --------------------------------------------------------------------------

using Run = std::vector<File>;

inline File Concat(std::initializer_list<File> parts) {
  File out;
  for (const File& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline File Repeat(uint8_t byte, size_t n) {
  return File(n, byte);
}

inline File NonZeroRandom(size_t n, uint32_t seed) {
  File out = RandomBytes(n, seed, 255);
  for (uint8_t& b : out)
    ++b;
  return out;
}

inline File Runs(size_t n, uint32_t seed, uint32_t alphabet, uint32_t longest) {
  return ByteAndPairRuns(n, seed, alphabet, longest, 'a');
}

// A random block repeated with a few changes: many candidates of 17 bytes and more, equally long
// ones at several distances, and tails that end the input inside an attempt.
inline File RepeatedBlock(size_t n, uint32_t seed, size_t block, uint32_t changes_per_mille) {
  return RepeatedPattern(n, RandomBytes(block, seed ^ 0xB10C, 16), seed, changes_per_mille, 16);
}

// Short words from a tiny vocabulary between random separators: equally long occurrences that the
// tie rule decides.
inline File Words(size_t n, uint32_t seed) {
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

// Words that share their first three bytes and part at the fourth, run together with no byte
// between: most positions that hold the next three bytes hold a fourth that differs, and which of
// three, four or more bytes is the answer changes from search to search.
inline File SharedPrefixes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"abcd", "abce",  "abc", "xabc",
                                       "bcda", "abcdx", "cab", "dabc"};
  Rng rng(seed);
  File out;
  while (out.size() < n) {
    for (const char* c = kWords[rng.Below(8)]; *c != 0; ++c)
      out.push_back(static_cast<uint8_t>(*c));
  }
  out.resize(n);
  return out;
}

// A first file whose bytes 4095 onwards (ring position 0 onwards) are `at_zero` zero bytes after a
// non-zero byte, later followed by `ahead` zeros and `tail` further bytes: the attempt that starts
// at ring position 0 is never recorded, counts past 17 and wraps after 256 bytes, or stops the
// scan when the zeros run to the end of the input.
inline File ZerosAtRingZero(size_t at_zero, size_t gap, size_t ahead, size_t tail, uint32_t seed) {
  return Concat({NonZeroRandom(4095, seed), Repeat(0, at_zero), NonZeroRandom(gap, seed + 1),
                 Repeat(0, ahead), NonZeroRandom(tail, seed + 2)});
}

// File other than 0, 'a' and 'b'.
inline File Filler(size_t n, uint32_t seed) {
  File out = RandomBytes(n, seed, 150);
  for (uint8_t& b : out)
    b = static_cast<uint8_t>(b + 'c');
  return out;
}

inline File AbTimes(size_t n) {
  File out;
  for (size_t i = 0; i < n; ++i)
    out.insert(out.end(), {'a', 'b'});
  return out;
}

// A first file that leaves a, b, a, b ... at ring positions 0 onwards, with `leads_before` bytes a
// before them (up to ring position 4095), and later asks for a b a b ...: whether ring position 0
// starts an attempt depends on the run of a that reaches it across the end of the ring.
inline File PairAtRingZero(size_t leads_before, uint32_t seed) {
  return Concat({Filler(4095 - leads_before, seed), Repeat('a', leads_before), AbTimes(20),
                 Filler(860, seed + 1), AbTimes(10), Text("Z"), Filler(500, seed + 2)});
}

// Data of period 4096 or 4095, repeated exactly: the oldest ring position or ring position 0 holds
// the best candidate.
inline File ExactPeriod(size_t n, size_t period, uint32_t seed, uint32_t alphabet) {
  return RepeatedPattern(n, RandomBytes(period, seed, alphabet), seed, 0, 1);
}

inline File LettersFourTimes() {
  File out;
  for (int round = 0; round < 4; ++round) {
    for (char c = 'A'; c <= 'T'; ++c)
      out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// A run of files, packed in order with the ring carried over.
struct RunCase {
  const char* what;
  std::function<Run()> make;
};

inline std::ostream& operator<<(std::ostream& os, const RunCase& c) {
  return os << c.what;
}

// Runs of single files and of several that the ring hardly links.
inline const RunCase kFirstGenerationSingleFiles[] = {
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
                         RandomBytes(9000, 4, 4), RandomBytes(6000, 8, 8),
                         RandomBytes(65535, 5, 2)};
            }},
    RunCase{"English-like text of 65535 bytes", [] { return Run{EnglishLikeText(65535, 1)}; }},
    RunCase{"script-like binary of 65535 bytes", [] { return Run{ScriptLikeBinary(65535, 2)}; }},
    RunCase{"65535 zeros and 65535 bytes of a run-heavy mix",
            [] {
              return Run{Repeat(0, 65535), Runs(65535, 7, 3, 300)};
            }},
    RunCase{"runs and pair runs",
            [] {
              return Run{Runs(20000, 11, 2, 6), Runs(20000, 12, 3, 40), Runs(12000, 13, 2, 600)};
            }},
    RunCase{"repeated blocks: the 17-byte stop, ties, the end of the input",
            [] {
              return Run{RepeatedBlock(20000, 21, 37, 5), RepeatedBlock(15000, 22, 300, 20),
                         RepeatedBlock(9000, 23, 2000, 2), RepeatedBlock(6000, 24, 5, 100)};
            }},
    RunCase{"a tiny vocabulary: ties", [] { return Run{Words(20000, 31)}; }},
    RunCase{"words that share three bytes and part at the fourth, and six letters",
            [] {
              return Run{SharedPrefixes(65535, 32), SharedPrefixes(9000, 33),
                         RandomBytes(65535, 34, 6)};
            }},
    // Where every byte ahead is one of two or three, which attempt is under way before a ring
    // position is known only from far back (from the first one scanned, in a period of two with
    // rare changes).
    RunCase{"random text over two to four letters, and periods of two and three letters with rare "
            "changes",
            [] {
              return Run{RandomBytes(30000, 81, 2),
                         RandomBytes(30000, 82, 3),
                         RandomBytes(30000, 83, 4),
                         RepeatedPattern(20000, File{'a', 'b'}, 84, 3, 2),
                         RepeatedPattern(20000, File{'a', 'a', 'b'}, 85, 1, 2),
                         RepeatedPattern(20000, File{'a', 'b', 'c'}, 86, 5, 3)};
            }},
    RunCase{"period 4096 and 4095: candidates at the oldest ring position and at ring position 0",
            [] {
              return Run{ExactPeriod(14000, 4096, 41, 256), ExactPeriod(14000, 4095, 42, 256),
                         ExactPeriod(12000, 4096, 43, 3)};
            }}};

// Each file writes every ring position before the coding positions that matter, so what earlier
// files of the run left does not change what is checked.
inline const RunCase kFirstGenerationRingPositionZero[] = {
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
            }}};

// Runs whose later files copy what the earlier ones left in the ring.
inline const RunCase kFirstGenerationMultiFileRuns[] = {
    RunCase{"text, the same text again, an empty file, one byte, binary",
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
              return Run{ScriptLikeBinary(20000, 81),    EnglishLikeText(5000, 82),
                         RepeatedBlock(700, 83, 50, 10), ZerosAtRingZero(300, 900, 400, 20, 84),
                         ExactPeriod(4500, 4095, 85, 4), EnglishLikeText(65535, 86)};
            }}};

}  // namespace mes::testing
