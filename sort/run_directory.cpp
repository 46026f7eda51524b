#include "sort/run_directory.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/report.h"
#include "base/temporaries.h"

namespace stsketch {

namespace external_sort {

namespace fs = std::filesystem;

namespace {

// Names tried for the run directory, "stsketch-sort-1" onwards.
constexpr int kDirectoryAttempts = 10000;

// The file in a run directory that names the sort owning it (its pid).
constexpr char kOwnerFile[] = "owner";

// Removes the run directories in `where` of sorts that were killed: those
// whose owner file names a process that is gone. A directory without one is
// not ours.
void remove_stale_directories(const fs::path& where) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(where, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code kind;
    if (name.rfind("stsketch-sort-", 0) != 0 || !entry.is_directory(kind)) continue;
    long pid = 0;
    {
      std::ifstream owner(entry.path() / kOwnerFile);
      if (!(owner >> pid)) continue;
    }
    if (process_gone(pid)) fs::remove_all(entry.path(), kind);
  }
}

}  // namespace

RunDirectory::RunDirectory(const std::string& target) {
  const fs::path path = target;
  beside_ = path.has_parent_path() ? path.parent_path() : fs::path(".");
}

bool RunDirectory::create() {
  if (!dir_.empty()) return true;
  problem_.clear();
  for (const fs::path& where : {beside_, fs::path(scratch_directory())}) {
    remove_stale_directories(where);
    for (int n = 1; n <= kDirectoryAttempts; ++n) {
      const fs::path candidate = where / ("stsketch-sort-" + std::to_string(n));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        dir_ = candidate;
        // The owner's pid, so that a later sort can remove the directory of a
        // killed one; on a signal the directory goes with the run.
        std::ofstream(dir_ / kOwnerFile) << getpid() << "\n";
        register_temporary(dir_.string(), true);
        return true;
      }
      if (ec) {  // not a name clash: the directory refuses
        problem_ += (problem_.empty() ? "" : "; ") + candidate.string() + ": " + ec.message();
        break;
      }
    }
  }
  problem_ = "cannot create the sort's run directory (" + problem_ + ")";
  return false;
}

void RunDirectory::remove() {
  if (dir_.empty()) return;
  forget_temporary(dir_.string());
  std::error_code ec;
  fs::remove_all(dir_, ec);
  dir_.clear();
}

void RunDirectory::fail(const char* message, const std::string& path) {
  if (!path.empty()) {
    std::fprintf(stderr, "%scannot write the sort's run file %s\n", program_prefix().c_str(),
                 path.c_str());
  } else if (!problem_.empty()) {
    std::fprintf(stderr, "%s%s\n", program_prefix().c_str(), problem_.c_str());
  }
  remove();
  bail_out(message);
}

}  // namespace external_sort

}  // namespace stsketch
