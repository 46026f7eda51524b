#include "storage/block_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/coding.h"
#include "base/report.h"
#include "base/text_sink.h"

namespace stsketch {

using coding::decode_int32;
using coding::encode_int32;

namespace {

// The two header words, L and block_count, take the first 8 bytes.
constexpr int kHeaderWordsLength = 8;
constexpr off_t kBlockCountOffset = 4;
// The mapping reserves address space ahead of the file so that a growing file
// is remapped only now and then: at least this much, and twice what is needed.
constexpr size_t kMinimumMappingLength = size_t{1} << 20;

// Reads up to `length` bytes at `offset`; returns the number of bytes read.
size_t read_at(int fd, off_t offset, char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, data + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

BlockFile::BlockFile(const char* name, ReadOnly)
    : path_(name), block_length_(0), block_count_(0), read_only_(true) {
  fd_ = open(name, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    formatted_error("BlockFile::BlockFile: cannot open %s: %s\n", name, std::strerror(errno));
  }
  map_at_least(check_stored_header(name), "BlockFile");
}

off_t BlockFile::check_stored_header(const char* name) {
  off_t file_length = 0;
  {
    char words[kHeaderWordsLength];
    struct stat status;
    if (fstat(fd_, &status) != 0) formatted_error("BlockFile::BlockFile: cannot read %s\n", name);
    if (!S_ISREG(status.st_mode)) {
      formatted_error("BlockFile::BlockFile: %s is not a regular file\n", name);
    }
    if (read_at(fd_, 0, words, sizeof words) != sizeof words) {
      formatted_error(
          "BlockFile::BlockFile: damaged header in %s: the file is too short for the header\n",
          name);
    }
    file_length = status.st_size;
    block_length_ = decode_int32(words);
    block_count_ = decode_int32(words + kBlockCountOffset);
    if (block_length_ < kHeaderWordsLength) {
      formatted_error("BlockFile::BlockFile: damaged header in %s: block length %d is below 8\n",
                      name, block_length_);
    }
    if (block_count_ < 0) {
      formatted_error("BlockFile::BlockFile: damaged header in %s: negative block count %d\n", name,
                      block_count_);
    }
    if (file_length < block_offset(block_count_)) {
      formatted_error(
          "BlockFile::BlockFile: damaged header in %s: %lld bytes are too few for %d blocks of %d "
          "bytes and the header block\n",
          name, static_cast<long long>(file_length), block_count_, block_length_);
    }
  }
  return file_length;
}

BlockFile::BlockFile(const char* name, int block_length)
    : path_(name), block_length_(block_length), block_count_(0) {
  say("BlockFile Version 1.0\n");
  fd_ = open(name, O_RDWR | O_CLOEXEC);
  off_t file_length = 0;
  if (fd_ >= 0) {
    file_length = check_stored_header(name);
  } else if (errno != ENOENT) {
    // The file exists but cannot be opened for update (its permissions, a
    // read-only mount, a directory): never create over it.
    formatted_error("BlockFile::BlockFile: cannot open %s for update: %s\n", name,
                    std::strerror(errno));
  } else {
    // These two messages are the block file's own, word for word: German, and
    // the second without a line break, as scripts that watch for them expect.
    if (block_length < kHeaderWordsLength) error("BlockFile::BlockFile: Blocks zu kurz\n", true);
    fd_ = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) error("BlockFile::new_file: Schreibfehler", true);
    std::vector<char> header(static_cast<size_t>(block_length_), 0);
    encode_int32(header.data(), block_length_);
    encode_int32(header.data() + kBlockCountOffset, 0);
    if (!write_at(0, header.data(), header.size())) {
      formatted_error("BlockFile::new_file: cannot write the header of %s\n", name);
    }
    file_length = block_length_;
  }
  map_at_least(file_length, "BlockFile");
}

BlockFile::~BlockFile() {
  if (mapping_ != nullptr) munmap(mapping_, mapped_length_);
  if (fd_ >= 0) close(fd_);
}

void BlockFile::load_user_header(char* buffer) {
  std::memcpy(buffer, mapping_ + kHeaderWordsLength,
              static_cast<size_t>(block_length_ - kHeaderWordsLength));
}

void BlockFile::store_user_header(const char* buffer) {
  check_writable("store_user_header");
  if (!write_at(kHeaderWordsLength, buffer,
                static_cast<size_t>(block_length_ - kHeaderWordsLength))) {
    formatted_error("BlockFile::store_user_header: cannot write the user header of %s\n",
                    path_.c_str());
  }
}

bool BlockFile::load_block(char* buffer, int index) {
  check_index(index);
  std::memcpy(buffer, mapping_ + block_offset(index), static_cast<size_t>(block_length_));
  return true;
}

bool BlockFile::store_block(const char* buffer, int index) {
  check_index(index);
  check_writable("store_block");
  // A counted block lies inside the file and the mapping, and add_block has
  // written it once already: the store is a copy into the shared mapping,
  // which the descriptor's reads and the file see at once.
  std::memcpy(mapping_ + block_offset(index), buffer, static_cast<size_t>(block_length_));
  return true;
}

void BlockFile::check_writable(const char* operation) const {
  if (read_only_) {
    formatted_error("BlockFile::%s: %s is open read-only\n", operation, path_.c_str());
  }
}

int BlockFile::add_block(const char* buffer) { return add_blocks(buffer, 1); }

int BlockFile::add_blocks(const char* buffer, int count) {
  check_writable("add_block");
  if (count < 1) {
    formatted_error("BlockFile::add_block: cannot add %d blocks to %s\n", count, path_.c_str());
  }
  const auto length = static_cast<size_t>(block_length_) * static_cast<size_t>(count);
  if (!write_at(block_offset(block_count_), buffer, length)) {
    formatted_error("BlockFile::add_block: cannot write block %d of %s\n", block_count_,
                    path_.c_str());
  }
  const int first = block_count_;
  block_count_ += count;
  write_block_count("add_block");
  map_at_least(block_offset(block_count_), "add_block");
  return first;
}

bool BlockFile::drop_last_blocks(int n) {
  // A negative n would count blocks that were never written.
  if (n < 0) {
    formatted_error("BlockFile::drop_last_blocks: cannot drop %d blocks of %s\n", n, path_.c_str());
  }
  if (n > block_count_) return false;
  check_writable("drop_last_blocks");
  block_count_ -= n;
  write_block_count("drop_last_blocks");
  return true;
}

const char* BlockFile::block_data(int index) const {
  check_index(index);
  return mapping_ + block_offset(index);
}

void BlockFile::check_index(int index) const {
  if (index < 0 || index >= block_count_) {
    // The message goes to standard output and only its line break to standard
    // error, as the block file has always reported it.
    sayf("Requested block %d is illegal.", index);
    error("\n", true);
  }
}

bool BlockFile::write_at(off_t offset, const char* data, size_t length) const {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = pwrite(fd_, data + done, length - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

void BlockFile::write_block_count(const char* operation) const {
  char word[4];
  encode_int32(word, block_count_);
  if (!write_at(kBlockCountOffset, word, sizeof word)) {
    formatted_error("BlockFile::%s: cannot write the block count of %s\n", operation,
                    path_.c_str());
  }
}

void BlockFile::map_at_least(off_t length, const char* operation) {
  const auto needed = static_cast<size_t>(length);
  if (needed <= mapped_length_) return;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t wanted = std::max(needed * 2, kMinimumMappingLength);
  wanted = (wanted + page - 1) / page * page;
  void* fresh =
      mmap(nullptr, wanted, read_only_ ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (fresh == MAP_FAILED)
    formatted_error("BlockFile::%s: cannot map %s\n", operation, path_.c_str());
  if (mapping_ != nullptr) munmap(mapping_, mapped_length_);
  mapping_ = static_cast<char*>(fresh);
  mapped_length_ = wanted;
}

}  // namespace stsketch
