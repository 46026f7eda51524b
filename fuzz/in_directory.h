#pragma once

#include <string>

namespace stsketch {

// While an object of this class lives, the working directory is `dir`; the
// destructor returns to the directory that was current before. For stages
// that make files in the working directory. Not copyable; objects do not nest.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace stsketch
