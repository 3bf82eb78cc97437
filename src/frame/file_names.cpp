#include "frame/file_names.h"

#include "lib/names/file_order.h"

namespace mes {
namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

}  // namespace

namespace {

// The length of the character that starts at `at`: a UTF-8 lead byte and the continuation bytes
// that follow it (at most three); any other byte stands alone.
size_t CharacterLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Counts continuation bytes: a lead of 0xE2 wants 2, giving a length of 3, or less if the text
  // ends or another kind of byte comes first.
  const size_t wanted = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  size_t length = 1;
  while (length <= wanted && at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Greedy match with a single backtrack point: the last "*" seen. "*" gives back whole
  // characters, and "?" takes one.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing; star_n marks where the text after it is tried.
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharacterLength(name, n);
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // A mismatch lets the star take one more character and retries the rest. For "*.mes" on
      // "a.r.mes", star_n goes 0, 1, 2, 3, and from 3 the tail ".mes" matches.
      p = star + 1;
      star_n += CharacterLength(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  // The name is used up, so only stars, which can match nothing, may remain.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool FileOrderLess(std::string_view a, std::string_view b) {
  return names::CompareFileNames(a, b) < 0;
}

bool HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    c = static_cast<char>(Fold(c));
  return folded;
}

std::string OutputName(std::string_view name, std::string_view extension) {
  const size_t dot = name.rfind('.');
  // Only the last "." counts: a.r.mes with extension scr becomes a.r.scr.
  std::string result(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
  result += '.';
  result += extension;
  return result;
}

}  // namespace mes
