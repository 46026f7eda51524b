#pragma once

#include <string>

namespace stsketch {

// All of a run's outputs committed together, after the run succeeded, or
// none of them.
//
// While a transaction is open (at most one per process), a committed
// AtomicOutput (base/atomic_output.h) does not rename its temporary file onto
// the target: the temporary waits, still beside the target and still removed
// however the run ends short of its goal (base/temporaries.h). A removal
// through remove_output waits too. commit() then checks every target once
// more and renames every temporary onto its target in the order they were
// committed, with SIGINT, SIGTERM and SIGHUP held back until the last rename
// is done. A transaction destroyed without commit() removes its temporaries
// and leaves every target as it was.
//
// A later commit of the same target within one transaction replaces the
// earlier one (its temporary is removed at once).
//
// Outputs written in place (a tree built onto, a log appended to) are not
// covered: they change when they are written.
//
// Not copyable; one thread at a time.
class OutputTransaction {
 public:
  OutputTransaction();
  ~OutputTransaction();
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;

  // Renames every waiting temporary onto its target and performs the waiting
  // removals. False when a target has become something other than a regular
  // file (nothing is renamed then) or a rename failed; *error then says why
  // ("target: reason"). The transaction is closed either way.
  bool commit(std::string* error);
};

// Whether a transaction is open in this process.
bool output_transaction_open();

// The file that holds what the run wrote for `target`: the temporary of a
// committed output still waiting for its transaction, else `target` itself.
// For readers of a run's own outputs (the run record's checksums).
std::string current_path(const std::string& target);

// Removes `path` (a file the run's new outputs make stale, like an old
// sidecar), now or, within a transaction, when it commits. A missing file is
// no error.
void remove_output(const std::string& path);

// For AtomicOutput::commit: hands the temporary `temporary` of `resolved`
// (the target with its links resolved; `target` as named) to the open
// transaction. REQUIRES: output_transaction_open().
void defer_commit(const std::string& temporary, const std::string& resolved,
                  const std::string& target);

}  // namespace stsketch
