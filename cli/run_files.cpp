/*
 * Hands a run's file uses to one check, which gives a single problem text, and brackets the stage
 * between start and finish. start opens the optional transaction only once that check has passed,
 * and finish commits or drops it, so start must come first and finish's result is the status to
 * end with.
 */
#include "cli/run_files.h"

#include <cstdio>

#include "base/file_check.h"
#include "base/report.h"

namespace stsketch {

namespace {

// "--out", "--out's companion", or "input" for a word after the options.
std::string role_of(const FileUse& file) {
  const std::string option = file.option.empty() ? "input" : "--" + file.option;
  return file.companion.empty() ? option : option + "'s companion";
}

}  // namespace

std::string file_use_problem(const FileUses& files) {
  FileCheck check;
  for (const FileUse& file : files) {
    // An option left empty or at "-" takes no part in the check.
    if (file.path.empty() || file.path == "-") continue;
    if (file.role == FileRole::kWrite) {
      check.write(role_of(file), file.path);
    } else {
      // A companion is a small sidecar read whole: a FIFO there would block.
      const bool pipe = file.streamed && file.companion.empty();
      check.read(role_of(file), file.path,
                 pipe ? FileCheck::Reading::kPipe : FileCheck::Reading::kRegular);
    }
  }
  return check.problem();
}

std::vector<std::string> gis_companions(const std::string& path) {
  // Four characters are the length of ".shp", so neither substr below can start out of range.
  if (path.size() < 4) return {};
  const std::string stem = path.substr(0, path.size() - 4);
  std::string extension = path.substr(path.size() - 4);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension != ".shp") return {};
  std::vector<std::string> files;
  // Both cases are listed because "G.SHP" may lie beside "G.DBF" or "G.dbf". The disk is not
  // looked at, so names that do not exist are returned too.
  for (const char* other : {".shx", ".dbf", ".prj", ".cpg", ".SHX", ".DBF", ".PRJ", ".CPG"}) {
    files.push_back(stem + other);
  }
  return files;
}

bool RunFiles::start(bool commit_together) {
  if (const std::string problem = file_use_problem(files_); !problem.empty()) {
    std::fprintf(stderr, "stsketch %s: %s\n", command_, printable(problem).c_str());
    return false;
  }
  if (commit_together) transaction_.emplace();
  return true;
}

int RunFiles::finish(int status) {
  if (!transaction_) return status;
  if (status != 0) {
    transaction_.reset();
    return status;
  }
  std::string error;
  const bool committed = transaction_->commit(&error);
  transaction_.reset();
  if (committed) return 0;
  std::fprintf(stderr, "stsketch %s: %s\n", command_, printable(error).c_str());
  return 1;
}

}  // namespace stsketch
