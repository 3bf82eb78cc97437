// The processors that a control group's CPU quota allows, from the texts of its files.
#include "frame/cpu_quota.h"

#include <gtest/gtest.h>

namespace mes {
namespace {

TEST(CpuQuota, QuotasRoundUpToWholeProcessorsAndNoneIsNoLimit) {
  const struct {
    // The text holds quota, then period: 150000 over 100000 is 1.5, so 2 processors. A zero period
    // gives 0, the same as no limit.
    const char* cpu_max;
    uint32_t processors;
  } v2[] = {
      {"max 100000\n", 0},    {"10000 100000\n", 1},  {"100000 100000", 1},
      {"150000 100000\n", 2}, {"800000 100000\n", 8}, {"", 0},
      {"garbage\n", 0},       {"-5 100000", 0},       {"5000 0", 0},
  };
  for (const auto& c : v2)
    EXPECT_EQ(QuotaProcessors(c.cpu_max), c.processors) << c.cpu_max;
  EXPECT_EQ(QuotaProcessors("-1\n", "100000\n"), 0u);
  // The quota and period come as separate texts here: 250000 / 100000 = 2.5, rounded up to 3.
  EXPECT_EQ(QuotaProcessors("250000\n", "100000\n"), 3u);
  EXPECT_EQ(QuotaProcessors("", ""), 0u);
}

TEST(CpuQuota, GroupPathsComeFromTheLinesOfTheirHierarchy) {
  const std::string_view hybrid =
      "12:cpu,cpuacct:/docker/abc\n4:memory:/x\n1:name=systemd:/init.scope\n0::/user.slice\n";
  EXPECT_EQ(GroupPath(hybrid, ""), "/user.slice");
  EXPECT_EQ(GroupPath(hybrid, "cpu"), "/docker/abc");
  EXPECT_EQ(GroupPath(hybrid, "cpuacct"), "/docker/abc");
  // Controller names must match whole: "cpu" and "cpuacct" in the list don't answer for "cpuset".
  EXPECT_EQ(GroupPath(hybrid, "cpuset"), "");
  // The "0::" line names no controller, so only the empty name finds it.
  EXPECT_EQ(GroupPath("0::/\n", "cpu"), "");
  EXPECT_EQ(GroupPath("0::/\n", ""), "/");
}

}  // namespace
}  // namespace mes
