#pragma once

#include <functional>
#include <string>

namespace stsketch {

// Runs the stages of an experiment one after another, each with its standard
// output going to a log file, and shows on standard error a one-line progress
// bar per stage when standard error is a terminal (plain lines otherwise).
//
// A stage reports progress only through its own output: a parser turns each
// line that the stage writes into a fraction done (or a negative value when
// the line tells nothing). A stage that ends the process (a failure) has its
// last lines copied to standard error on the way out.
//
// One runner per process; not thread-safe.
class StageRunner {
 public:
  using ProgressParser = std::function<double(const std::string& line)>;

  // Appends the stages' output to `log_path`; `stage_count` numbers the bars.
  StageRunner(std::string log_path, int stage_count);
  ~StageRunner();
  StageRunner(const StageRunner&) = delete;
  StageRunner& operator=(const StageRunner&) = delete;

  // Runs `body` as the next stage and returns its wall time in seconds.
  double run(const std::string& name, const std::function<void()>& body,
             const ProgressParser& parser = nullptr);

 private:
  std::string log_path_;
  int stage_count_;
  int stage_ = 0;
};

}  // namespace stsketch
