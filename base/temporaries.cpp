#include "base/temporaries.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report.h"

namespace stsketch {

namespace {

constexpr int kSlots = 128;

enum class Kind : unsigned char {
  kFile,
  kDirectory,       // removed with its files
  kRestore,         // its files renamed into `to`, then removed
  kLock,            // a lock file, removed after the restores
  kEmptyDirectory,  // removed when empty
};

// One registered temporary. A slot is filled while `ready` is false and read
// by the handlers only once it is true, so a signal never sees half a path.
struct Slot {
  std::atomic<bool> ready{false};
  Kind kind = Kind::kFile;
  pid_t owner = 0;
  char path[PATH_MAX] = {};
  char to[PATH_MAX] = {};  // kRestore only
};

Slot* slots() {
  static Slot* const all = new Slot[kSlots];
  return all;
}

// Removes the files of `path` and the directory itself, with calls that are
// safe in a signal handler.
void remove_directory(const char* path) {
  if (DIR* dir = opendir(path)) {
    char file[PATH_MAX];
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::size_t length = std::strlen(path);
      const std::size_t name = std::strlen(entry->d_name);
      if (length + 1 + name >= sizeof file) continue;
      std::memcpy(file, path, length);
      file[length] = '/';
      std::memcpy(file + length + 1, entry->d_name, name + 1);
      unlink(file);
    }
    closedir(dir);
  }
  rmdir(path);
}

// Renames each file of `from` into `to` and removes `from`, with calls that
// are safe in a signal handler.
void restore_directory(const char* from, const char* to) {
  if (DIR* dir = opendir(from)) {
    char source[PATH_MAX];
    char target[PATH_MAX];
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::size_t name = std::strlen(entry->d_name);
      const std::size_t from_length = std::strlen(from);
      const std::size_t to_length = std::strlen(to);
      if (from_length + 1 + name >= sizeof source || to_length + 1 + name >= sizeof target) {
        continue;
      }
      std::memcpy(source, from, from_length);
      source[from_length] = '/';
      std::memcpy(source + from_length + 1, entry->d_name, name + 1);
      std::memcpy(target, to, to_length);
      target[to_length] = '/';
      std::memcpy(target + to_length + 1, entry->d_name, name + 1);
      rename(source, target);
    }
    closedir(dir);
  }
  rmdir(from);
}

void remove_all_now() {
  const pid_t self = getpid();
  Slot* all = slots();
  // Files and directories first, then the restores (which may put back a
  // file of a removed name), then the locks, then the directories that are
  // left empty.
  for (const Kind pass : {Kind::kFile, Kind::kRestore, Kind::kLock, Kind::kEmptyDirectory}) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& slot = all[i];
      if (!slot.ready.load() || slot.owner != self) continue;
      const bool first = slot.kind == Kind::kFile || slot.kind == Kind::kDirectory;
      if (pass == Kind::kFile ? !first : slot.kind != pass) continue;
      switch (slot.kind) {
        case Kind::kFile:
        case Kind::kLock:
          unlink(slot.path);
          break;
        case Kind::kDirectory:
          remove_directory(slot.path);
          break;
        case Kind::kRestore:
          restore_directory(slot.path, slot.to);
          break;
        case Kind::kEmptyDirectory:
          rmdir(slot.path);
          break;
      }
      slot.ready.store(false);
    }
  }
}

void write_text(const char* text) {
  const std::size_t length = std::strlen(text);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = write(STDERR_FILENO, text + done, length - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

void on_signal(int sig) {
  remove_all_now();
  char number[4] = {static_cast<char>('0' + sig / 10 % 10), static_cast<char>('0' + sig % 10), 0,
                    0};
  const char* digits = sig >= 10 ? number : number + 1;
  write_text("\n");
  // The name is set once before any signal can come, and only read here.
  if (!program_name().empty()) {
    write_text(program_name().c_str());
    write_text(": ");
  }
  write_text("stopped by signal ");
  write_text(digits);
  write_text(" (");
  write_text(signal_name(sig));
  write_text("); temporary files removed\n");
  _exit(128 + sig);
}

}  // namespace

namespace {

bool register_slot(Kind kind, const std::string& path, const std::string& to) {
  if (path.size() >= PATH_MAX || to.size() >= PATH_MAX) return false;
  static const bool at_exit = std::atexit(remove_temporaries) == 0;
  (void)at_exit;
  Slot* all = slots();
  const pid_t self = getpid();
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = all[i];
    // A slot of another process (inherited through fork) is free here.
    if (slot.ready.load() && slot.owner == self) continue;
    slot.ready.store(false);
    slot.kind = kind;
    slot.owner = self;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::memcpy(slot.to, to.c_str(), to.size() + 1);
    slot.ready.store(true);
    return true;
  }
  return false;
}

}  // namespace

bool register_temporary(const std::string& path, bool is_directory) {
  return register_slot(is_directory ? Kind::kDirectory : Kind::kFile, path, "");
}

bool register_restore(const std::string& from, const std::string& to) {
  return register_slot(Kind::kRestore, from, to);
}

bool register_empty_directory(const std::string& path) {
  return register_slot(Kind::kEmptyDirectory, path, "");
}

bool register_lock_file(const std::string& path) { return register_slot(Kind::kLock, path, ""); }

void forget_temporary(const std::string& path) {
  const pid_t self = getpid();
  Slot* all = slots();
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = all[i];
    if (slot.ready.load() && slot.owner == self && path == slot.path) slot.ready.store(false);
  }
}

void remove_temporaries() { remove_all_now(); }

void install_signal_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  slots();  // allocated before any handler can need it
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started with ignored (nohup, a background
    // job) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

std::string scratch_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool process_gone(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace stsketch
