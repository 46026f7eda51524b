#pragma once

#include <cstddef>
#include <cstdint>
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
// A lookup finds its slot through a hash table from (user, key) to the
// occupied slot, and ages the others by counting itself: a slot's age is the
// number of lookups since the one that last hit it or the fill. The occupied
// slots are kept in a list from the oldest to the youngest (lowest slot
// first among equal ages), so that the victim is the list's head.
//
// Invariant: a free slot is clean; no two occupied slots hold the same
// (user, key). Owns the buffers; users are not owned. Not copyable.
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

  // The lookup: the occupied slot holding (user, key) gets age 0, every other
  // occupied slot ages by one. Returns that slot or -1.
  int find_slot(int key, const BlockCacheUser* user);
  // A slot for a block that is not cached, free and clean, or -1 with no slots.
  // An evicted victim is handed to `write_back` first when dirty, and
  // next_slot moves past it.
  int choose_slot(const WriteBack& write_back);
  // Marks a free slot as holding (user, key), occupied, age 0.
  // REQUIRES: no occupied slot holds (user, key).
  void fill(int slot, int key, BlockCacheUser* user);
  // Frees a slot and discards its contents.
  void empty(int slot);

  int slot_count() const { return slot_count_; }
  int next_slot() const { return next_slot_; }
  State state(int slot) const { return slot_state_[slot]; }
  // Pins or unpins an occupied slot (free it with empty).
  void set_state(int slot, State state) { slot_state_[slot] = state; }
  int key(int slot) const { return slot_block_[slot]; }
  BlockCacheUser* user(int slot) const { return slot_user_[slot]; }
  bool dirty(int slot) const { return slot_dirty_[slot] != 0; }
  void set_dirty(int slot, bool dirty) { slot_dirty_[slot] = dirty ? 1 : 0; }
  char* data(int slot) { return slot_data_.data() + static_cast<size_t>(slot) * block_length_; }

 private:
  // The home position in index_ of (user, key).
  std::size_t home(int key, const BlockCacheUser* user) const;
  // Adds an occupied slot to index_, or removes it.
  void index_slot(int slot);
  void unindex_slot(int slot);
  // Links an occupied slot into the age list at its place, or unlinks it.
  void link_slot(int slot);
  void unlink_slot(int slot);

  int next_slot_ = 0;
  int slot_count_ = 0;
  int block_length_;
  // Per-slot parallel arrays of slot_count_ entries.
  std::vector<int> slot_block_;             // block index + 1; meaningless when free
  std::vector<BlockCacheUser*> slot_user_;  // owner of the block; not owned
  std::vector<State> slot_state_;
  // The value of lookups_ at the slot's last hit or fill: its age is
  // lookups_ - slot_touched_[slot].
  std::vector<std::uint64_t> slot_touched_;
  std::vector<unsigned char> slot_dirty_;  // 1 when newer than the file
  std::vector<char> slot_data_;            // slot_count_ buffers of block_length_ bytes
  std::uint64_t lookups_ = 0;              // find_slot calls since the last rebuild
  // Open addressing with linear probing: a power of two of at least twice
  // slot_count_ positions, each the number of an occupied slot or -1.
  std::vector<int> index_;
  std::size_t index_mask_ = 0;  // index_.size() - 1
  // The age list of the occupied slots: -1 ends it either way.
  std::vector<int> older_;
  std::vector<int> younger_;
  int oldest_ = -1;
  int youngest_ = -1;
  int free_slots_ = 0;
};

}  // namespace stsketch
