// The processors that a control group's CPU quota allows, from the files that state it.
//
// A group may get `quota` microseconds of CPU time in every `period`: as many processors as that
// keeps busy, rounded up (a group held to 1.5 CPUs may use two threads; one held to 0.1 CPU one).
// cgroup v2 states it in cpu.max as "QUOTA PERIOD" or "max PERIOD"; v1 in cpu.cfs_quota_us (-1
// for none) and cpu.cfs_period_us. A limit that cannot be read, or none, gives 0: no limit.
// Every group from the process's own up to the root may hold one: the smallest counts.
#pragma once

#include <cstdint>
#include <string_view>

namespace mes {

// From the text of a v2 cpu.max.
uint32_t QuotaProcessors(std::string_view cpu_max);

// From the texts of v1's cpu.cfs_quota_us and cpu.cfs_period_us.
uint32_t QuotaProcessors(std::string_view quota_us, std::string_view period_us);

// The group path of a controller in the text of /proc/self/cgroup: the v2 line ("0::PATH") when
// `controller` is empty, else the v1 line that lists it ("N:cpu,cpuacct:PATH"); "" when absent.
std::string_view GroupPath(std::string_view proc_cgroup, std::string_view controller);

}  // namespace mes
