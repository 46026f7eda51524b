#pragma once

#include <functional>
#include <string>

namespace stsketch {

// Runs the stages of an experiment one after another, each with its standard
// output going to a log file, and shows on standard error a one-line progress
// bar per stage when standard error is a terminal (plain lines otherwise).
//
// A stage reports its progress through the process's progress callback
// (base/progress.h), which the runner installs while a stage runs (a callback
// installed before it receives the stage's reports too, and is back in place
// after the stage); a stage that does not know its total is measured against the total the caller
// expects. A stage that ends the process (a failure) has its last lines copied
// to standard error on the way out.
//
// One runner per process; not thread-safe (the stages may report from any
// thread).
class StageRunner {
 public:
  // Appends the stages' output to `log_path`; `stage_count` numbers the bars.
  StageRunner(std::string log_path, int stage_count);
  ~StageRunner();
  StageRunner(const StageRunner&) = delete;
  StageRunner& operator=(const StageRunner&) = delete;

  // Runs `body` as the next stage and returns its wall time in seconds, read
  // when the body returns. `expected_total`: the units of a stage that reports
  // none itself (0: no percentage unless the stage gives its total).
  double run(const std::string& name, const std::function<void()>& body,
             long long expected_total = 0);

 private:
  std::string log_path_;
  int stage_count_;
  int stage_ = 0;
};

}  // namespace stsketch
