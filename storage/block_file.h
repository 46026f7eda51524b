#pragma once

// The block file: fixed-length blocks in one binary file behind a header block.
//
// Every integer is a 32-bit signed little-endian value; L is the block length.
//
// | offset      | width | content                                                  |
// |-------------|-------|----------------------------------------------------------|
// | 0           | 4     | L, the block length in bytes (at least 8)                |
// | 4           | 4     | block_count, the number of data blocks (header excluded) |
// | 8           | L - 8 | user header area, read and written only as a whole;      |
// |             |       | all zero in a new file                                   |
// | L * (i + 1) | L     | data block i, 0 <= i < block_count, raw user bytes       |
//
// A file of n data blocks is at least (n + 1) * L bytes long. It may be longer:
// drop_last_blocks forgets blocks without shortening the file, and the next
// add_block calls overwrite them in place. There is no magic number and no
// version field.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace stsketch {

// The largest block length that the commands and the console accept, so that
// a typo in a block length cannot make a file of gigabytes.
inline constexpr int kMaxBlockLength = 1 << 20;

// Owns the open file and a shared mapping of it. Loads copy from the mapping,
// and so do stores of counted blocks (into it); new blocks and the header go
// through the descriptor at absolute offsets, which the mapping sees at once.
// Every failure throws (stsketch::Error).
//
// Not copyable.
class BlockFile {
 public:
  // Opens the file `name` if it exists (its stored block length wins over
  // `block_length`), else creates it with one zeroed header block of
  // `block_length` bytes. Prints "BlockFile Version 1.0\n" through the text sink
  // first. A stored header that does not describe the file (block length
  // below 8, negative block count, file shorter than the counted blocks) ends
  // the process with a message naming the file.
  BlockFile(const char* name, int block_length);
  // Opens the existing file `name` for reading only and prints nothing. Its
  // header is checked as above; a missing or unreadable file ends the
  // process with a message naming it, and so does any store, add_block,
  // drop_last_blocks or store_user_header.
  struct ReadOnly {};
  BlockFile(const char* name, ReadOnly);
  // Closes the file. Writes nothing: the block count on disk is always current.
  virtual ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Copies the L - 8 bytes of the user header area into `buffer`.
  void load_user_header(char* buffer);
  // Writes L - 8 bytes from `buffer` over the user header area.
  void store_user_header(const char* buffer);

  // Copies data block `index` into `buffer` (L bytes); returns true.
  // REQUIRES: 0 <= index < get_block_count(), else the process ends with
  // "Requested block <index> is illegal." through the text sink.
  virtual bool load_block(char* buffer, int index);
  // Writes L bytes from `buffer` over data block `index`; returns true. Never
  // extends the file. Copies into the shared mapping (no system call): the
  // block was written once by add_block, so its space in the file exists.
  // Same REQUIRES as load_block.
  virtual bool store_block(const char* buffer, int index);

  // Writes L bytes from `buffer` as a new data block after the last counted
  // one, updates the block count on disk and returns the new block's index.
  int add_block(const char* buffer);
  // Writes `count` >= 1 blocks of L bytes from `buffer` as new data blocks
  // with one write, updates the block count on disk once and returns the
  // index of the first; the others follow it.
  int add_blocks(const char* buffer, int count);
  // Forgets the last `n` data blocks (the file keeps its length). Returns
  // false, changing nothing, when n exceeds the block count. A negative n
  // throws a stop (stsketch::Error) with a message naming the file, changing nothing.
  virtual bool drop_last_blocks(int n);

  int get_block_length() const { return block_length_; }
  int get_block_count() const { return block_count_; }
  const std::string& get_path() const { return path_; }

  // The L bytes of data block `index` as they are in the file, without a copy
  // (a derived class's cache is not consulted). Valid until the next
  // add_block, which may move the mapping. Same REQUIRES as load_block.
  const char* block_data(int index) const;

 private:
  // Ends the process unless 0 <= index < block_count_.
  void check_index(int index) const;
  // Ends the process, naming `operation`, when the file is open read-only.
  void check_writable(const char* operation) const;
  // Reads and checks the header words of the open file `name`; returns the
  // file's length.
  off_t check_stored_header(const char* name);
  // Writes `length` bytes at byte `offset`; false when the write does not
  // complete.
  bool write_at(off_t offset, const char* data, size_t length) const;
  // Writes block_count_ into the header word at offset 4.
  void write_block_count(const char* operation) const;
  // Makes the mapping cover the first `length` bytes of the file; a failure
  // throws (stsketch::Error), naming `operation`.
  void map_at_least(off_t length, const char* operation);
  // Byte offset of data block `index`.
  off_t block_offset(int index) const {
    return (static_cast<off_t>(index) + 1) * static_cast<off_t>(block_length_);
  }

  int fd_ = -1;
  std::string path_;
  int block_length_;  // L, at least 8
  int block_count_;   // equals the word at offset 4 of the file
  // Shared mapping of the file's first mapped_length_ bytes (which may run
  // past the end of the file; only counted blocks are ever read or stored),
  // writable unless the file is open read-only.
  char* mapping_ = nullptr;
  size_t mapped_length_ = 0;
  bool read_only_ = false;
};

}  // namespace stsketch
