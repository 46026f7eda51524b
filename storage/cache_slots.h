#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace stsketch {

class BlockCacheUser;

// The slots of a block cache and their replacement rule, shared by BlockCache
// and CachedBlockFile. A slot holds one block, keyed by (user, block index + 1);
// a cache bound to one file keys all its slots with user nullptr.
//
// Replacement: a free slot is taken round-robin from next_slot; with none free
// the victim is the slot with the largest age (lookups since it was last hit or
// filled), the lowest slot number winning ties, pinned or not.
//
// Invariant: a free slot is clean. Owns the buffers; users are not owned.
// Not copyable.
class CacheSlots {
 public:
  enum State : int { kFree = 0, kOccupied = 1, kPinned = 2 };
  // Writes the buffer of an occupied, dirty slot back to its block's file.
  using WriteBack = std::function<void(int slot)>;

  // REQUIRES: slot_count >= 0, block_length >= 0.
  CacheSlots(int slot_count, int block_length);
  CacheSlots(const CacheSlots&) = delete;
  CacheSlots& operator=(const CacheSlots&) = delete;

  // Frees every slot and makes `slot_count` empty ones, with next_slot 0.
  void rebuild(int slot_count);

  // The lookup: visits every slot; an occupied slot holding (user, key) gets
  // age 0, every other occupied slot ages by one. Returns the last hit or -1.
  int find_slot(int key, const BlockCacheUser* user);
  // A slot for a block that is not cached, free and clean, or -1 with no slots.
  // An evicted victim is handed to `write_back` first when dirty, and
  // next_slot moves past it.
  int choose_slot(const WriteBack& write_back);
  // Marks a free slot as holding (user, key), occupied, age 0.
  void fill(int slot, int key, BlockCacheUser* user);
  // Frees a slot and discards its contents.
  void empty(int slot);

  int slot_count() const { return slot_count_; }
  int next_slot() const { return next_slot_; }
  State state(int slot) const { return slot_state_[slot]; }
  void set_state(int slot, State state) { slot_state_[slot] = state; }
  int key(int slot) const { return slot_block_[slot]; }
  BlockCacheUser* user(int slot) const { return slot_user_[slot]; }
  bool dirty(int slot) const { return slot_dirty_[slot] != 0; }
  void set_dirty(int slot, bool dirty) { slot_dirty_[slot] = dirty ? 1 : 0; }
  char* data(int slot) { return slot_data_.data() + static_cast<size_t>(slot) * block_length_; }

 private:
  int next_slot_ = 0;
  int slot_count_ = 0;
  int block_length_;
  // Per-slot parallel arrays of slot_count_ entries.
  std::vector<int> slot_block_;             // block index + 1; meaningless when free
  std::vector<BlockCacheUser*> slot_user_;  // owner of the block; not owned
  std::vector<State> slot_state_;
  std::vector<int> slot_age_;              // lookups since last hit or fill
  std::vector<unsigned char> slot_dirty_;  // 1 when newer than the file
  std::vector<char> slot_data_;            // slot_count_ buffers of block_length_ bytes
};

}  // namespace stsketch
