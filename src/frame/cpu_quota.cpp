/*
 * Turns the text of control group files into a processor count or a group path, and opens no file
 * itself. Both QuotaProcessors overloads trim their text, parse it with Number and divide in
 * Processors; text that is no number becomes -1 on the way and so ends as 0, no limit. GroupPath
 * stands apart: the path it finds is a view into the caller's text, which must outlive it.
 */
#include "frame/cpu_quota.h"

#include <charconv>

namespace mes {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return text;
}

// A whole decimal number, or -1.
int64_t Number(std::string_view text) {
  int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses a number with a tail, such as "100x"; "max" fails at its first letter.
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

uint32_t Processors(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up: 150000 in 100000 gives 249999 / 100000 = 2.
  const int64_t processors = (quota + period - 1) / period;
  return processors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(processors);
}

}  // namespace

uint32_t QuotaProcessors(std::string_view cpu_max) {
  cpu_max = Trimmed(cpu_max);
  const size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return 0;
  return Processors(Number(cpu_max.substr(0, blank)), Number(Trimmed(cpu_max.substr(blank + 1))));
}

uint32_t QuotaProcessors(std::string_view quota_us, std::string_view period_us) {
  return Processors(Number(Trimmed(quota_us)), Number(Trimmed(period_us)));
}

std::string_view GroupPath(std::string_view proc_cgroup, std::string_view controller) {
  while (!proc_cgroup.empty()) {
    const size_t end = proc_cgroup.find('\n');
    std::string_view line = proc_cgroup.substr(0, end);
    proc_cgroup.remove_prefix(end == std::string_view::npos ? proc_cgroup.size() : end + 1);
    const size_t first = line.find(':');
    // Only the first two colons split the line, so the path may hold colons itself.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controller.empty()) {
      if (line.substr(0, first) == "0" && controllers.empty()) return path;
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const size_t comma = rest.find(',');
      // Whole names are compared, so "cpu" does not match "cpuset".
      if (rest.substr(0, comma) == controller) return path;
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return "";
}

}  // namespace mes
