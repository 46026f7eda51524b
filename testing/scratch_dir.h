#pragma once

#include <cstddef>
#include <string>

namespace stsketch {

// A private directory for the files of one test or fuzz input:
// "stsketch-<name>-XXXXXX" in $TMPDIR (else /tmp), created by the constructor
// and removed with its contents by the destructor. Not copyable.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name = "test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The absolute directory path, without a trailing '/'.
  const std::string& root() const { return root_; }
  // The absolute path of `name` inside the directory.
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // Creates or replaces `name` with `size` bytes from `data`.
  void write(const std::string& name, const void* data, std::size_t size) const;
  void write(const std::string& name, const std::string& text) const {
    write(name, text.data(), text.size());
  }

  // Removes everything inside the directory, keeping the directory.
  void clear() const;

  // Closes the descriptors and removes the mappings that still refer to files
  // inside the directory. An object whose constructor ends the process in the
  // real program (a block file refusing a damaged header) never runs its
  // destructor when a harness catches that stop. REQUIRES: no live object
  // uses such a file.
  void release_open_files() const;

 private:
  std::string root_;
};

// The whole contents of the file at `path` ("" when it cannot be read).
std::string read_file(const std::string& path);

// Creates or replaces the file at `path` with `bytes`.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace stsketch
