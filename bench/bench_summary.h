// What the benchmark programs share: a console reporter that passes each benchmark's time on to
// the program's own summary, and the main function that prints that summary after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mes::bench {

// Hands `take(name, seconds, median)` (when given) the seconds per iteration of every run: each
// repetition and their median with --benchmark_repetitions (where the median should count), or
// the single run; then prints the table as the console reporter does.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using Take = std::function<void(const std::string& name, double seconds, bool median)>;

  explicit SummaryReporter(Take take) : take_(std::move(take)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (take_ && seconds > 0) take_(run.benchmark_name(), seconds, median);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Take take_;
};

// Runs the benchmarks that the command line selects, then prints the summary (a program whose
// benchmarks keep their own figures passes no `take`).
inline int RunWithSummary(int argc, char** argv, SummaryReporter::Take take,
                          void (*print_summary)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter(std::move(take));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_summary();
  return 0;
}

}  // namespace mes::bench
