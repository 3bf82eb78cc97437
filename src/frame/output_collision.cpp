#include "frame/output_collision.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frame/file_names.h"

namespace mes {

std::optional<OutputCollision> FindOutputCollision(const FileList& files,
                                                   std::string_view extension, bool ignore_case) {
  // Output names with the position of their match, sorted by name and then by position: the
  // matches of one output name stand together, the first of them in front.
  std::vector<std::pair<std::string, size_t>> outputs;
  outputs.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (files.Refusal(i) != 0) continue;
    std::string name = OutputName(files.Name(i), extension);
    outputs.emplace_back(ignore_case ? FoldedName(name) : std::move(name), i);
  }
  std::sort(outputs.begin(), outputs.end());
  std::optional<OutputCollision> found;
  for (size_t k = 1; k < outputs.size(); ++k) {
    if (outputs[k].first != outputs[k - 1].first) continue;
    // The second of a run of equal names is the earliest of its own that collides.
    const bool second_of_name = k == 1 || outputs[k - 2].first != outputs[k].first;
    if (second_of_name && (!found || outputs[k].second < found->second)) {
      found = OutputCollision{.first = outputs[k - 1].second, .second = outputs[k].second};
    }
  }
  return found;
}

}  // namespace mes
