// The run's start and end, and its console: the options taken, the run's files (run_plan.cpp),
// the lines kept back flushed, and the failure report; one file's job is in file_job.cpp and
// file_commit.cpp.
#include "frame/batch_driver.h"

#include <algorithm>
#include <string>

#include "frame/failure_report.h"

namespace mes {

BatchDriver::~BatchDriver() = default;

int BatchDriver::Run(const Arguments& arguments) {
  options_ = arguments.coder;
  processors_ = std::max<uint32_t>(platform_.ProcessorCount(), 1);
  process_ = platform_.ProcessId();
  options_.processors = processors_;
  const int code = RunBatch(arguments);
  // A failure report has been written out already; lines kept back may still be refused.
  if (code == 0) {
    if (const int error = platform_.FlushConsole(); error != 0) {
      return Fail(last_line_site_, platform_.ErrorMessage(error));
    }
  }
  return code;
}

bool BatchDriver::WriteLine(std::string_view text) {
  line_.assign(text);
  line_ += kLineEnd;
  const int error = platform_.WriteConsole(line_);
  if (error != 0) last_error_ = platform_.ErrorMessage(error);
  return error == 0;
}

int BatchDriver::Fail(CheckSite site, std::string_view message) {
  platform_.WriteConsole(FailureReport(module_, site, message));
  platform_.FlushConsole();
  return 1;
}

}  // namespace mes
