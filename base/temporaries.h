#pragma once

#include <string>

namespace stsketch {

// The run's temporary files (uncommitted atomic outputs) and private
// directories (a sort's run files), removed however the run ends short of
// its goal: at exit() (a program stopped by a stsketch::Error) and on SIGINT, SIGTERM and SIGHUP.
// A process killed outright (SIGKILL) leaves them; the next run that writes
// the same target removes them (AtomicOutput sweeps temporaries whose
// process is gone), and the sort removes run directories whose owner is gone.
//
// Registration is done by one thread at a time; the signal handler may run
// on any thread. Entries made by a parent before fork() are not removed by
// the child.

// Adds a file or a directory (removed with its files; no subdirectories) to
// the run's temporaries. Up to 128 entries; past that an entry is not
// registered and false is returned (the caller's own clean-up still runs).
bool register_temporary(const std::string& path, bool is_directory);

// Takes `path` off the list (after it was committed or removed), whatever
// its kind.
void forget_temporary(const std::string& path);

// Further clean-up of a run that replaces a set of files in place (an
// experiment's directory), done after the temporaries are removed: each file
// of the directory `from` is renamed into the directory `to` (replacing the
// run's new file of that name) and `from` is removed; then each directory
// registered with register_empty_directory is removed if it is empty. False
// when no slot is free.
bool register_restore(const std::string& from, const std::string& to);
bool register_empty_directory(const std::string& path);
// A lock file, removed after everything else (before any empty directory).
bool register_lock_file(const std::string& path);

// Removes every registered temporary now (the exit handler's work).
void remove_temporaries();

// Installs the handlers once per process: SIGINT, SIGTERM and SIGHUP remove
// the temporaries, write "<program>: stopped by signal N (NAME); temporary
// files removed" on standard error and end the process with status 128 + N. SIGXFSZ
// is ignored, so that a write past the file-size limit fails with EFBIG and is
// reported by the writer instead of killing the process.
void install_signal_cleanup();

// The directory where a run keeps scratch files that belong to no output:
// $TMPDIR when it is set and not empty, else /tmp. Whether it exists and takes
// files is told by the caller's own attempt to create one there.
std::string scratch_directory();

// Whether the process `pid` is gone (kill(pid, 0) answers ESRCH).
bool process_gone(long pid);

}  // namespace stsketch
