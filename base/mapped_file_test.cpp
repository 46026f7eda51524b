#include "base/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

// This process's resident pages of mapped files, in KB (RssFile).
long resident_file_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "RssFile:") {
      status >> value;
      break;
    }
  }
  return value;
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

// A stretch given back leaves the resident memory and reads the same bytes
// again; a file that could not be mapped (a pipe, read into memory) keeps
// its bytes whatever is released.
TEST(MappedFile, ReleasedPagesLeaveMemoryAndReadTheSame) {
  ScratchDir dir("mapped_file");
  const std::string text = pattern(std::size_t{16} << 20);
  dir.write("f", text);
  {
    const MappedFile file(dir.path("f"), true);
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(file.size(), text.size());
    const long before = resident_file_kb();
    // Unaligned ends: only the whole pages inside go.
    file.release(file.data() + 1, file.data() + file.size() - 1);
    const long after = resident_file_kb();
    ASSERT_GE(before, 0);
    EXPECT_GE(before - after, 15 * 1024) << before << " KB resident before, " << after << " after";
    EXPECT_EQ(std::string(file.data(), file.size()), text);
  }
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string piped = pattern(std::size_t{3} << 20);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << piped; });
  const MappedFile copy(fifo);
  writer.join();
  ASSERT_EQ(copy.size(), piped.size());
  copy.release(copy.data(), copy.data() + copy.size());
  EXPECT_EQ(std::string(copy.data(), copy.size()), piped);
}

}  // namespace

}  // namespace stsketch
