/*
 * Swaps extensions on bare file names only: d.x/README with scr would give d.scr.
 */
#include "common/output_name.h"

namespace mes {

std::string OutputName(std::string_view name, std::string_view extension) {
  const size_t dot = name.rfind('.');
  std::string result(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
  result += '.';
  result += extension;
  return result;
}

}  // namespace mes
