#pragma once

#include <string>
#include <string_view>

namespace mes {

// Everything after the last "." of `name` is replaced by `extension`; a name without a "." gets
// "." and the extension appended (README -> README.scr).
std::string OutputName(std::string_view name, std::string_view extension);

}  // namespace mes
