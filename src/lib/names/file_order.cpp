#include "lib/names/file_order.h"

#include <utility>

namespace mes::names {
namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

int CompareFolded(std::string_view x, std::string_view y) {
  const size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    if (Fold(x[i]) != Fold(y[i])) return Fold(x[i]) < Fold(y[i]) ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// The part before the last "." and the one after it ("" without a "."). Made from pointers, not
// with substr, which may throw: the library links without the C++ runtime.
std::pair<std::string_view, std::string_view> Split(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, std::string_view()};
  return {std::string_view(name.data(), dot),
          std::string_view(name.data() + dot + 1, name.size() - dot - 1)};
}

}  // namespace

int CompareFileNames(std::string_view a, std::string_view b) {
  const auto [a_stem, a_extension] = Split(a);
  const auto [b_stem, b_extension] = Split(b);
  if (const int c = CompareFolded(a_stem, b_stem); c != 0) return c;
  if (const int c = CompareFolded(a_extension, b_extension); c != 0) return c;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace mes::names
