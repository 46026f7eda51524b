#include "fuzz/in_directory.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace stsketch {

InDirectory::InDirectory(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

InDirectory::~InDirectory() {
  // The previous directory existed a moment ago; if it is gone there is
  // nowhere better to go.
  (void)chdir(previous_.c_str());
}

}  // namespace stsketch
