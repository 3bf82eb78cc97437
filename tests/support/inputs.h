// Deterministic generators of test and benchmark inputs (the same bytes on every machine: only
// the engine's raw output is used, never a standard distribution).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

namespace mes::testing {

class Rng {
 public:
  explicit Rng(uint32_t seed) : engine_(seed) {}
  uint32_t Next() { return static_cast<uint32_t>(engine_()); }
  // 0 to n - 1.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((uint64_t{Next()} * n) >> 32); }

 private:
  std::mt19937 engine_;
};

// Wall-clock budget of the randomized slow checks: MES_SLOW_SECONDS, or 60 seconds.
inline double SlowBudgetSeconds() {
  const char* value = std::getenv("MES_SLOW_SECONDS");
  if (value == nullptr || *value == '\0') return 60.0;
  return std::max(0.0, std::atof(value));
}

// The wall-clock time of a slow check, from its construction on, against SlowBudgetSeconds().
class SlowBudget {
 public:
  SlowBudget() : seconds_(SlowBudgetSeconds()), start_(std::chrono::steady_clock::now()) {}
  double Spent() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  bool Left() const { return Spent() < seconds_; }

 private:
  double seconds_;
  std::chrono::steady_clock::time_point start_;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, uint32_t alphabet = 256) {
  Rng rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng.Below(alphabet));
  return out;
}

// Appends `n` bytes drawn from `first` to `first + alphabet - 1`.
inline void AppendRandom(std::vector<uint8_t>& out, Rng& rng, size_t n, uint32_t alphabet,
                         uint8_t first = 0) {
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<uint8_t>(first + rng.Below(alphabet)));
}

// Appends `n` bytes a, b, a, b ... (a run of one byte where a equals b).
inline void AppendPairRun(std::vector<uint8_t>& out, uint8_t a, uint8_t b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out.push_back(i % 2 == 0 ? a : b);
}

// Appends a copy of the `n` bytes from index `from` on; the copy may read bytes it has just
// appended, as a match at a short distance does.
inline void AppendCopy(std::vector<uint8_t>& out, size_t from, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = out[from + i];
    out.push_back(byte);
  }
}

// Runs of one byte and runs of a repeated pair, of random lengths from 1 to `longest`, over the
// `alphabet` bytes from `first` on: long attempts, runs whose parity decides where an attempt
// starts, and the pattern a a b / a b.
inline std::vector<uint8_t> ByteAndPairRuns(size_t n, uint32_t seed, uint32_t alphabet,
                                            uint32_t longest, uint8_t first = 0) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const uint8_t a = static_cast<uint8_t>(first + rng.Below(alphabet));
    const uint8_t b = static_cast<uint8_t>(first + rng.Below(alphabet));
    const uint32_t length = 1 + rng.Below(longest);
    AppendPairRun(out, a, rng.Below(2) == 0 ? a : b, length);
  }
  out.resize(n);
  return out;
}

// `pattern` repeated to `n` bytes, each byte replaced with a chance of `changes_per_mille` / 1000
// by one below `change_alphabet`: many long candidates, equally long ones at several distances.
inline std::vector<uint8_t> RepeatedPattern(size_t n, const std::vector<uint8_t>& pattern,
                                            uint32_t seed, uint32_t changes_per_mille,
                                            uint32_t change_alphabet) {
  Rng rng(seed);
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = rng.Below(1000) < changes_per_mille ? static_cast<uint8_t>(rng.Below(change_alphabet))
                                                 : pattern[i % pattern.size()];
  }
  return out;
}

// A random block of `period` bytes, then every byte a copy of the one `period` bytes back except
// one in 61 drawn anew: the occurrence one period back is long but not always 17 bytes, and a
// change carries on into the periods after it.
inline std::vector<uint8_t> DriftingPeriod(size_t n, uint32_t period, uint32_t seed,
                                           uint32_t alphabet) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  AppendRandom(out, rng, period, alphabet);
  while (out.size() < n) {
    const uint8_t byte = out[out.size() - period];
    out.push_back(rng.Below(61) == 0 ? static_cast<uint8_t>(rng.Below(alphabet)) : byte);
  }
  return out;
}

// Bytes that the second-generation packer can only code as literals: no byte equals either of
// the two before it, and no byte pair stands again within 4096 bytes.
inline std::vector<uint8_t> LiteralsOnly(size_t n, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(n);
  std::vector<int64_t> last_start(65536, -1 - 8192);
  while (out.size() < n) {
    const int64_t k = static_cast<int64_t>(out.size());
    const uint8_t b = static_cast<uint8_t>(rng.Next());
    if (k >= 1 && out[k - 1] == b) continue;
    if (k >= 2 && out[k - 2] == b) continue;
    if (k >= 1) {
      const uint32_t pair = uint32_t{out[k - 1]} << 8 | b;
      if (last_start[pair] >= (k - 1) - 4096) continue;
      last_start[pair] = k - 1;
    }
    out.push_back(b);
  }
  return out;
}

// Words drawn with a skewed (roughly Zipf) frequency, with punctuation and line breaks.
inline std::vector<uint8_t> EnglishLikeText(size_t n, uint32_t seed) {
  static constexpr std::string_view kWords[] = {
      "the",    "of",     "and",      "to",      "a",       "in",      "is",      "you",    "that",
      "it",     "he",     "was",      "for",     "on",      "are",     "as",      "with",   "his",
      "they",   "I",      "at",       "be",      "this",    "have",    "from",    "or",     "one",
      "had",    "by",     "word",     "but",     "not",     "what",    "all",     "were",   "we",
      "when",   "your",   "can",      "said",    "there",   "use",     "an",      "each",   "which",
      "she",    "do",     "how",      "their",   "if",      "will",    "up",      "other",  "about",
      "out",    "many",   "then",     "them",    "these",   "so",      "some",    "her",    "would",
      "make",   "like",   "him",      "into",    "time",    "has",     "look",    "two",    "more",
      "write",  "go",     "see",      "number",  "no",      "way",     "could",   "people", "my",
      "than",   "first",  "water",    "been",    "call",    "who",     "oil",     "its",    "now",
      "find",   "long",   "down",     "day",     "did",     "get",     "come",    "made",   "may",
      "part",   "castle", "sword",    "village", "morning", "strange", "quietly", "Mira",   "Tobin",
      "forest", "letter", "remember", "already", "tonight", "journey", "promise", "dragon"};
  constexpr uint32_t kCount = sizeof kWords / sizeof kWords[0];
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(n + 16);
  bool capital = true;
  while (out.size() < n) {
    // Product of two uniforms skews towards the common words at the front.
    const uint32_t index = rng.Below(kCount) * rng.Below(kCount) / kCount;
    std::string_view word = kWords[index];
    for (size_t i = 0; i < word.size(); ++i) {
      char c = word[i];
      if (capital && i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out.push_back(static_cast<uint8_t>(c));
    }
    capital = false;
    const uint32_t r = rng.Below(100);
    if (r < 8) {
      out.push_back('.');
      capital = true;
      if (rng.Below(4) == 0) {
        out.push_back('\r');
        out.push_back('\n');
        continue;
      }
    } else if (r < 14) {
      out.push_back(',');
    }
    out.push_back(' ');
  }
  out.resize(n);
  return out;
}

// Opcodes with operands (little-endian numbers, small flags) mixed with lines of text, as the
// scripts of a game look: a few frequent command bytes, jump targets, and dialogue.
inline std::vector<uint8_t> ScriptLikeBinary(size_t n, uint32_t seed) {
  Rng rng(seed);
  const std::vector<uint8_t> text = EnglishLikeText(n, seed ^ 0x5EED);
  size_t text_at = 0;
  std::vector<uint8_t> out;
  out.reserve(n + 64);
  uint16_t label = 0x0100;
  while (out.size() < n) {
    switch (rng.Below(8)) {
      case 0:
      case 1: {  // show a line of dialogue: opcode, speaker, length, text, terminator
        out.push_back(0x10);
        out.push_back(static_cast<uint8_t>(rng.Below(6)));
        const uint32_t len = 8 + rng.Below(40);
        out.push_back(static_cast<uint8_t>(len));
        for (uint32_t i = 0; i < len && text_at < text.size(); ++i)
          out.push_back(text[text_at++]);
        out.push_back(0x00);
        break;
      }
      case 2:  // jump to a label
        out.push_back(0x21);
        label = static_cast<uint16_t>(label + rng.Below(64));
        out.push_back(static_cast<uint8_t>(label));
        out.push_back(static_cast<uint8_t>(label >> 8));
        break;
      case 3:  // set a flag
        out.push_back(0x30);
        out.push_back(static_cast<uint8_t>(rng.Below(32)));
        out.push_back(static_cast<uint8_t>(rng.Below(2)));
        break;
      case 4:  // wait for a number of frames
        out.push_back(0x41);
        out.push_back(static_cast<uint8_t>(rng.Below(4) * 15));
        out.push_back(0x00);
        break;
      case 5:  // show a picture at a position
        out.push_back(0x52);
        out.push_back(static_cast<uint8_t>(rng.Below(200)));
        for (int i = 0; i < 4; ++i)
          out.push_back(static_cast<uint8_t>(rng.Below(4) * 40));
        break;
      case 6:  // play a sound
        out.push_back(0x60);
        out.push_back(static_cast<uint8_t>(rng.Below(24)));
        out.push_back(0xFF);
        out.push_back(0x00);
        break;
      default:  // a random operand block
        out.push_back(static_cast<uint8_t>(0x70 + rng.Below(16)));
        for (uint32_t i = 0, len = rng.Below(6); i < len; ++i) {
          out.push_back(static_cast<uint8_t>(rng.Next()));
        }
        break;
    }
  }
  out.resize(n);
  return out;
}

}  // namespace mes::testing
