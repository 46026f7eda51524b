/*
 * Gives tests a directory of their own and plain helpers for whole files. A ScratchDir remembers
 * the process that made it, so that a forked copy does not delete what the maker still uses. The
 * process-wide root rests on one such object and passes its path to child programs through the
 * environment.
 */
#include "testing/scratch_dir.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/temporaries.h"

namespace stsketch {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& name) : owner_(getpid()) {
  std::string pattern = scratch_directory() + "/stsketch-" + name + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch directory from " + pattern);
  }
  root_ = fs::absolute(buffer.data()).string();
}

ScratchDir::~ScratchDir() {
  if (getpid() != owner_) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ScratchDir::write(const std::string& name, const void* data, std::size_t size) const {
  const std::string file_path = path(name);
  std::FILE* file = std::fopen(file_path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + file_path);
  // An empty write skips fwrite, so `data` may then be null. Below, fclose comes first in the
  // condition so that the file is closed even after a short write, and its own failure to flush
  // counts too.
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + file_path);
}

std::set<std::string> ScratchDir::names() const {
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

void ScratchDir::clear() const {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}

void ScratchDir::release_open_files() const {
  // The trailing slash keeps a sibling directory whose name merely begins with this one's from
  // matching.
  const std::string inside = root_ + "/";
  // Numbers are collected first and closed after the loop, because closing descriptors while
  // listing /proc/self/fd would change the listing under the iterator.
  std::vector<int> descriptors;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
    const fs::path target = fs::read_symlink(entry.path(), ignored);
    if (!ignored && target.string().rfind(inside, 0) == 0) {
      descriptors.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  for (int fd : descriptors) close(fd);

  // /proc/self/maps: "start-end perms offset device inode path" per mapping.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t path_at = line.find(inside);
    if (path_at == std::string::npos) continue;
    std::istringstream fields(line);
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    // A line starting "1000-3000 " gives start 0x1000 and end 0x3000, so 0x2000 bytes are unmapped
    // below.
    fields >> std::hex >> start >> dash >> end;
    if (fields && dash == '-' && end > start) mappings.emplace_back(start, end);
  }
  for (const auto& [start, end] : mappings) munmap(reinterpret_cast<void*>(start), end - start);
}

const std::string& process_scratch_root() {
  static const std::string root = [] {
    constexpr const char* kVariable = "STSKETCH_PROCESS_SCRATCH";
    const char* inherited = std::getenv(kVariable);
    // With an inherited path this process makes no ScratchDir, and so removes nothing at its end.
    if (inherited != nullptr && *inherited != '\0') return std::string(inherited);
    static const ScratchDir dir("process");
    setenv(kVariable, dir.root().c_str(), 1);
    return dir.root();
  }();
  return root;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::int32_t int32_at(const std::string& bytes, std::size_t offset) {
  // The offset is checked first so that the unsigned subtraction cannot wrap. With 10 bytes,
  // offset 6 leaves 4 and passes; offset 7 leaves 3 and throws.
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::out_of_range("no 32-bit word at byte " + std::to_string(offset));
  }
  return coding::decode_int32(bytes.data() + offset);
}

}  // namespace stsketch
