#include "datagen/run_directory.h"

#include "base/report.h"

namespace stsketch {

namespace external_sort {

namespace fs = std::filesystem;

namespace {

// Names tried for the run directory, "stsketch-sort-1" onwards.
constexpr int kDirectoryAttempts = 10000;

}  // namespace

bool RunDirectory::create() {
  if (!dir_.empty()) return true;
  for (int n = 1; n <= kDirectoryAttempts; ++n) {
    const fs::path candidate = "stsketch-sort-" + std::to_string(n);
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      dir_ = candidate;
      return true;
    }
    if (ec) return false;  // not a name clash: the working directory refuses
  }
  return false;
}

void RunDirectory::remove() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  dir_.clear();
}

void RunDirectory::fail(const char* message) {
  remove();
  bail_out(message);
}

}  // namespace external_sort

}  // namespace stsketch
