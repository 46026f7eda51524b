/*
 * Makes a fresh directory for each object under TMPDIR, or under /tmp when that is unset or empty,
 * and deletes it with its contents when the object dies.
 */
#include "fuzz/scratch_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/stsketch-fuzz-" + name + "-XXXXXX";
  // mkdtemp() replaces the X characters in place, so it needs a writable, null-terminated copy;
  // pattern stays as it was for the error text.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch directory from " + pattern);
  }
  // An absolute path stays valid when the working directory changes later, even if TMPDIR is
  // relative.
  root_ = fs::absolute(buffer.data()).string();
}

ScratchDir::~ScratchDir() {
  // With an error_code, remove_all() does not throw file system errors, which must not leave a
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ScratchDir::write(const std::string& name, const void* data, std::size_t size) const {
  const std::string file_path = path(name);
  std::FILE* file = std::fopen(file_path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + file_path);
  // Buffered bytes may fail to reach the file until fclose(), so its result counts too. It is
  // tested first so that the file is closed even after a failed write.
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + file_path);
}

void ScratchDir::clear() const {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}
