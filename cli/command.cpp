/*
 * Picks out of a command's file list the paths that options name directly, keeping the list's
 * order.
 */
#include "cli/command.h"

namespace stsketch {

std::vector<std::string> named_paths(const FileUses& files, FileRole role) {
  std::vector<std::string> paths;
  for (const FileUse& file : files) {
    if (file.role == role && !file.option.empty() && file.companion.empty()) {
      paths.push_back(file.path);
    }
  }
  return paths;
}

}  // namespace stsketch
