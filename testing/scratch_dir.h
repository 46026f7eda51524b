#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace stsketch {

// A private directory for the files of one test or fuzz input:
// "stsketch-<name>-XXXXXX" in $TMPDIR (else /tmp), created by the constructor
// and removed with its contents by the destructor of the process that made it
// (a forked child that ends through exit() leaves it to its parent). Not
// copyable.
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

  // The names of the entries directly inside the directory.
  std::set<std::string> names() const;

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
  int owner_;  // the process id of the maker
};

// The root of a scratch directory for the whole process, made on the first
// call and removed at the process's end. A death-test child shares it: a
// forked child inherits it, and a "threadsafe" child (a fresh run of the test
// program) finds its parent's directory through the environment.
const std::string& process_scratch_root();

// The one way the tests read and write whole files.

// The whole contents of the file at `path` ("" when it cannot be read).
std::string read_file(const std::string& path);

// Creates or replaces the file at `path` with `bytes`.
void write_file(const std::string& path, const std::string& bytes);

bool file_exists(const std::string& path);

// The int32 of the project's codec (base/coding.h) at `offset` of `bytes`;
// throws std::out_of_range when the four bytes are not all inside.
std::int32_t int32_at(const std::string& bytes, std::size_t offset);

}  // namespace stsketch
