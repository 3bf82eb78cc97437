/*
 * Works in one pass from left to right: each round skips blanks and empty quote pairs, then
 * gathers one item up to the next unquoted blank.
 */
#include "frame/command_line.h"

namespace mes {
namespace {

bool IsSeparator(char c) {
  // Without the cast, bytes from 128 up would be negative where char is signed, and would split
  // items.
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> items;
  size_t at = 0;
  const size_t end = line.size();
  // A NUL ends the line, as it ends the platform's string.
  const size_t nul = line.find('\0');
  const size_t stop = nul == std::string_view::npos ? end : nul;
  while (true) {
    while (true) {
      while (at < stop && IsSeparator(line[at]))
        ++at;
      // `"""a b"` gives `a b`: two quotes are skipped, the third opens the stretch.
      if (at + 1 < stop && line[at] == '"' && line[at + 1] == '"') {
        at += 2;
      } else {
        break;
      }
    }
    if (at >= stop) break;
    std::string item;
    while (at < stop && !IsSeparator(line[at])) {
      if (line[at] == '"') {
        ++at;
        while (at < stop && line[at] != '"')
          item += line[at++];
        if (at < stop) ++at;
      } else {
        item += line[at++];
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace mes
