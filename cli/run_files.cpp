#include "cli/run_files.h"

#include <cstdio>

#include "base/report.h"

namespace stsketch {

namespace {

// "--out" for option "out".
std::string role_of(const char* option) { return std::string("--") + option; }

}  // namespace

std::vector<std::string> gis_companions(const std::string& path) {
  if (path.size() < 4) return {};
  const std::string stem = path.substr(0, path.size() - 4);
  std::string extension = path.substr(path.size() - 4);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension != ".shp") return {};
  std::vector<std::string> files;
  for (const char* other : {".shx", ".dbf", ".prj", ".cpg", ".SHX", ".DBF", ".PRJ", ".CPG"}) {
    files.push_back(stem + other);
  }
  return files;
}

RunFiles& RunFiles::read_file(const std::string& role, const std::string& path,
                              FileUses::Reading reading,
                              const Companions& companions) {
  if (path.empty() || path == "-") return *this;
  uses_.read(role, path, reading);
  // A companion is a small sidecar read whole: a FIFO there would block.
  for (const std::string& suffix : companions) {
    uses_.read(role + "'s companion", path + suffix, FileUses::Reading::kRegular);
  }
  return *this;
}

RunFiles& RunFiles::write_file(const std::string& role, const std::string& path,
                               const Companions& companions) {
  if (path.empty() || path == "-") return *this;
  uses_.write(role, path);
  for (const std::string& suffix : companions) uses_.write(role + "'s companion", path + suffix);
  return *this;
}

RunFiles& RunFiles::read(const char* option, FileUses::Reading reading,
                         const Companions& companions) {
  return read_file(role_of(option), options_.text(option), reading, companions);
}

RunFiles& RunFiles::write(const char* option, const Companions& companions) {
  return write_file(role_of(option), options_.text(option), companions);
}

bool RunFiles::start() {
  write("json");
  if (const std::string problem = uses_.problem(); !problem.empty()) {
    std::fprintf(stderr, "stsketch %s: %s\n", options_.command(), printable(problem).c_str());
    return false;
  }
  transaction_.emplace();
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
  std::fprintf(stderr, "stsketch %s: %s\n", options_.command(), printable(error).c_str());
  return 1;
}

}  // namespace stsketch
