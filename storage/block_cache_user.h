#pragma once

namespace stsketch {

class BlockFile;

// What a BlockCache needs of a user: its identity (compared by address) and its block file.
class BlockCacheUser {
 public:
  virtual BlockFile& block_file() = 0;

 protected:
  ~BlockCacheUser() = default;
};

}  // namespace stsketch
