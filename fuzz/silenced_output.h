#pragma once

namespace stsketch {

// While an object of this class lives, standard output (the descriptor and
// the stdio stream) goes to /dev/null: the stages' progress lines are of no
// use to a harness and would bury the fuzzer's or the test's own output.
// Not copyable; objects do not nest.
class SilencedOutput {
 public:
  SilencedOutput();
  ~SilencedOutput();
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;

 private:
  int saved_ = -1;  // a duplicate of the real standard output
};

}  // namespace stsketch
