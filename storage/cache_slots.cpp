/*
 * Implements the slot table by keeping three views of the occupied slots in step: the per-slot
 * arrays, a hash index and an age list. A caller looks a block up with find_slot and, on a miss,
 * gets a slot from choose_slot and claims it with fill. fill enters the slot in both the index and
 * the list, and empty takes it out of both. Ages are never stored; they follow from the lookup
 * counter and each slot's stamp.
 */
#include "storage/cache_slots.h"

#include <cassert>

namespace stsketch {

CacheSlots::CacheSlots(int slot_count, int block_length) : block_length_(block_length) {
  assert(block_length >= 0);
  rebuild(slot_count);
}

// Nothing is written back here, so dirty contents are lost unless the caller saved them first.
// Pointers obtained from data() become invalid.
void CacheSlots::rebuild(int slot_count) {
  assert(slot_count >= 0);
  next_slot_ = 0;
  slot_count_ = slot_count;
  const auto slots = static_cast<size_t>(slot_count);
  slot_block_ = std::vector<int>(slots, 0);
  slot_user_ = std::vector<BlockCacheUser*>(slots, nullptr);
  slot_state_ = std::vector<State>(slots, kFree);
  slot_touched_ = std::vector<std::uint64_t>(slots, 0);
  lookups_ = 0;
  // Three slots give 8 positions and mask 7. At least half the positions stay -1, which is what
  // ends every probe; with no slots the single -1 entry does.
  std::size_t positions = 1;
  while (positions < 2 * slots) positions *= 2;
  index_ = std::vector<int>(positions, -1);
  index_mask_ = positions - 1;
  older_ = std::vector<int>(slots, -1);
  younger_ = std::vector<int>(slots, -1);
  oldest_ = -1;
  youngest_ = -1;
  free_slots_ = slot_count;
  slot_dirty_ = std::vector<unsigned char>(slots, 0);
  slot_data_ = std::vector<char>(slots * static_cast<size_t>(block_length_), 0);
}

int CacheSlots::find_slot(int key, const BlockCacheUser* user) {
  ++lookups_;
  for (std::size_t at = home(key, user);; at = (at + 1) & index_mask_) {
    const int slot = index_[at];
    if (slot < 0) return -1;
    if (slot_block_[slot] == key && slot_user_[slot] == user) {
      unlink_slot(slot);
      // The stamp must be set before linking, because link_slot orders by it.
      slot_touched_[slot] = lookups_;
      link_slot(slot);
      return slot;
    }
  }
}

int CacheSlots::choose_slot(const WriteBack& write_back) {
  if (slot_count_ == 0) return -1;
  if (slot_state_[next_slot_] == kFree) {
    const int slot = next_slot_;
    next_slot_ = (next_slot_ + 1) % slot_count_;
    return slot;
  }
  // The counter spares a full cache this scan. next_slot_ is left alone here, and the slot
  // returned stays free until fill.
  if (free_slots_ > 0) {
    for (int slot = (next_slot_ + 1) % slot_count_; slot != next_slot_;
         slot = (slot + 1) % slot_count_) {
      if (slot_state_[slot] == kFree) return slot;
    }
  }
  const int victim = oldest_;
  // Must precede empty, which clears the dirty mark and the occupied state that the callback
  // relies on.
  if (slot_dirty_[victim] != 0) write_back(victim);
  empty(victim);
  next_slot_ = (victim + 1) % slot_count_;
  return victim;
}

void CacheSlots::fill(int slot, int key, BlockCacheUser* user) {
  assert(slot_state_[slot] == kFree);
  slot_block_[slot] = key;
  slot_user_[slot] = user;
  slot_state_[slot] = kOccupied;
  slot_touched_[slot] = lookups_;
  index_slot(slot);
  link_slot(slot);
  --free_slots_;
}

void CacheSlots::empty(int slot) {
  // The check makes emptying a free slot harmless; unindex_slot would search forever for a slot
  // that is not indexed.
  if (slot_state_[slot] != kFree) {
    unindex_slot(slot);
    unlink_slot(slot);
    ++free_slots_;
  }
  slot_state_[slot] = kFree;
  slot_dirty_[slot] = 0;
}

std::size_t CacheSlots::home(int key, const BlockCacheUser* user) const {
  // Fibonacci hashing of the key mixed with the user's address.
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) ^
       (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user)) >> 4)) *
      0x9E3779B97F4A7C15ull;
  // Multiplication carries only upwards, so the upper half of the product is better mixed than its
  // lowest bits.
  return static_cast<std::size_t>(mixed >> 32) & index_mask_;
}

void CacheSlots::index_slot(int slot) {
  std::size_t at = home(slot_block_[slot], slot_user_[slot]);
  while (index_[at] >= 0) {
    assert(slot_block_[index_[at]] != slot_block_[slot] ||
           slot_user_[index_[at]] != slot_user_[slot]);
    at = (at + 1) & index_mask_;
  }
  index_[at] = slot;
}

void CacheSlots::unindex_slot(int slot) {
  std::size_t hole = home(slot_block_[slot], slot_user_[slot]);
  while (index_[hole] != slot) hole = (hole + 1) & index_mask_;
  // Backward shift: each later entry of the run that may sit in the hole
  // (its home not cyclically after the hole) moves into it.
  index_[hole] = -1;
  for (std::size_t at = (hole + 1) & index_mask_; index_[at] >= 0; at = (at + 1) & index_mask_) {
    const int moving = index_[at];
    const std::size_t from = home(slot_block_[moving], slot_user_[moving]);
    // Both distances wrap around the table. With mask 7, hole 2 and at 4, an entry with home 2
    // moves (2 >= 2), but one with home 3 stays (1 < 2), as a probe from 3 would never visit 2.
    if (((at - from) & index_mask_) >= ((at - hole) & index_mask_)) {
      index_[hole] = moving;
      index_[at] = -1;
      hole = at;
    }
  }
}

void CacheSlots::link_slot(int slot) {
  // A slot is touched last, so it goes behind every older one; only slots
  // filled after the same lookup share its age, and among those the
  // lower slot counts as older.
  int before = youngest_;
  // If slot 2 and then slot 0 are filled after one lookup, slot 0 steps over slot 2 and becomes
  // the older.
  while (before >= 0 && slot_touched_[before] == slot_touched_[slot] && before > slot) {
    before = older_[before];
  }
  const int after = before < 0 ? oldest_ : younger_[before];
  older_[slot] = before;
  younger_[slot] = after;
  (before < 0 ? oldest_ : younger_[before]) = slot;
  (after < 0 ? youngest_ : older_[after]) = slot;
}

// The slot's own links are left stale; link_slot overwrites them.
void CacheSlots::unlink_slot(int slot) {
  const int before = older_[slot];
  const int after = younger_[slot];
  (before < 0 ? oldest_ : younger_[before]) = after;
  (after < 0 ? youngest_ : older_[after]) = before;
}

}  // namespace stsketch
