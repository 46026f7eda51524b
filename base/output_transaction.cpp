/*
 * Collects renames and removals of output files and carries them out together at commit. The steps
 * wait in one process-wide State, which the free functions share with the OutputTransaction
 * object. defer_commit queues a finished temporary for its target, remove_output queues a removal
 * while a transaction is open, and current_path tells where a target's newest contents are in the
 * meantime. commit runs the steps in the order they were queued; a transaction destroyed without
 * commit deletes its temporaries and leaves the targets untouched.
 */
#include "base/output_transaction.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/temporaries.h"

namespace stsketch {

namespace {

// One waiting step of the open transaction: a rename of `temporary` onto
// `resolved`, or (temporary empty) the removal of `resolved`.
struct Step {
  std::string temporary;
  std::string resolved;
  std::string target;  // as named, for messages
};

struct State {
  bool open = false;
  std::vector<Step> steps;
};

// The State is never freed, so it stays usable while static objects are destroyed at exit.
State& state() {
  static auto* const s = new State();
  return *s;
}

// Deletes a step's temporary and takes it off the list of temporaries; a removal step has none, so
// nothing happens.
void drop(const Step& step) {
  if (step.temporary.empty()) return;
  std::remove(step.temporary.c_str());
  forget_temporary(step.temporary);
}

// "" when `resolved` is missing or a regular file.
std::string not_regular(const Step& step) {
  struct stat status;
  if (step.temporary.empty() || stat(step.resolved.c_str(), &status) != 0 ||
      S_ISREG(status.st_mode)) {
    return "";
  }
  return step.target + ": it is no longer a regular file; refusing to replace it";
}

}  // namespace

OutputTransaction::OutputTransaction() {
  state().open = true;
  state().steps.clear();
}

OutputTransaction::~OutputTransaction() {
  State& s = state();
  if (!s.open) return;
  for (const Step& step : s.steps) drop(step);
  s.steps.clear();
  s.open = false;
}

bool OutputTransaction::commit(std::string* error) {
  State& s = state();
  // Closing first turns the destructor into a no-op, whether the commit succeeds or fails, and
  // lets a later remove_output act at once.
  s.open = false;
  std::string problem;
  // Every rename target is checked before the first step runs, so a problem found here leaves all
  // targets as they were.
  for (const Step& step : s.steps) {
    if (problem.empty()) problem = not_regular(step);
  }
  if (problem.empty()) {
    // A stop now would leave some targets new and some old.
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    for (const Step& step : s.steps) {
      if (step.temporary.empty()) {
        // A file that is already gone counts as removed.
        if (std::remove(step.resolved.c_str()) != 0 && errno != ENOENT && problem.empty()) {
          problem = step.target + ": cannot remove it: " + std::strerror(errno);
        }
      } else if (problem.empty() &&
                 std::rename(step.temporary.c_str(), step.resolved.c_str()) == 0) {
        forget_temporary(step.temporary);
      } else {
        // After the first failure no further rename is tried and the remaining temporaries are
        // deleted, but renames already done stay. If the second of three renames fails, the first
        // target is new and the other two are old.
        if (problem.empty()) {
          problem =
              step.target + ": cannot rename the finished file onto it: " + std::strerror(errno);
        }
        drop(step);
      }
    }
    // A stop signal held back during the steps is delivered here, unless the caller had blocked it
    // already.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  } else {
    for (const Step& step : s.steps) drop(step);
  }
  s.steps.clear();
  if (problem.empty()) return true;
  if (error != nullptr) *error = problem;
  return false;
}

bool output_transaction_open() { return state().open; }

std::string current_path(const std::string& target) {
  const State& s = state();
  // Searches from the newest step back, so the latest one for a target decides. For a queued
  // removal the target's own name is returned, although the old file is still there until commit.
  for (auto step = s.steps.rbegin(); step != s.steps.rend(); ++step) {
    if (step->target == target || step->resolved == target) {
      return step->temporary.empty() ? target : step->temporary;
    }
  }
  return target;
}

void remove_output(const std::string& path) {
  State& s = state();
  if (!s.open) {
    std::remove(path.c_str());
    return;
  }
  s.steps.push_back({"", path, path});
}

void defer_commit(const std::string& temporary, const std::string& resolved,
                  const std::string& target) {
  State& s = state();
  // A newer rename onto the same file replaces the older one, whose temporary is deleted. Queued
  // removals stay: they run before the new rename and so cannot delete its result.
  for (auto step = s.steps.begin(); step != s.steps.end();) {
    if (!step->temporary.empty() && step->resolved == resolved) {
      drop(*step);
      step = s.steps.erase(step);
    } else {
      ++step;
    }
  }
  s.steps.push_back({temporary, resolved, target});
}

}  // namespace stsketch
