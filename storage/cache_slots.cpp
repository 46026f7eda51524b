#include "storage/cache_slots.h"

#include <cassert>

namespace stsketch {

CacheSlots::CacheSlots(int slot_count, int block_length) : block_length_(block_length) {
  assert(block_length >= 0);
  rebuild(slot_count);
}

void CacheSlots::rebuild(int slot_count) {
  assert(slot_count >= 0);
  next_slot_ = 0;
  slot_count_ = slot_count;
  const auto slots = static_cast<size_t>(slot_count);
  slot_block_ = std::vector<int>(slots, 0);
  slot_user_ = std::vector<BlockCacheUser*>(slots, nullptr);
  slot_state_ = std::vector<State>(slots, kFree);
  slot_age_ = std::vector<int>(slots, 0);
  slot_dirty_ = std::vector<unsigned char>(slots, 0);
  slot_data_ = std::vector<char>(slots * static_cast<size_t>(block_length_), 0);
}

int CacheSlots::find_slot(int key, const BlockCacheUser* user) {
  int hit = -1;
  for (int slot = 0; slot < slot_count_; ++slot) {
    if (slot_state_[slot] == kFree) continue;
    if (slot_block_[slot] == key && slot_user_[slot] == user) {
      slot_age_[slot] = 0;
      hit = slot;
    } else {
      ++slot_age_[slot];
    }
  }
  return hit;
}

int CacheSlots::choose_slot(const WriteBack& write_back) {
  if (slot_count_ == 0) return -1;
  if (slot_state_[next_slot_] == kFree) {
    const int slot = next_slot_;
    next_slot_ = (next_slot_ + 1) % slot_count_;
    return slot;
  }
  for (int slot = (next_slot_ + 1) % slot_count_; slot != next_slot_;
       slot = (slot + 1) % slot_count_) {
    if (slot_state_[slot] == kFree) return slot;
  }
  int victim = 0;
  for (int slot = 1; slot < slot_count_; ++slot) {
    if (slot_age_[slot] > slot_age_[victim]) victim = slot;
  }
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
  slot_age_[slot] = 0;
}

void CacheSlots::empty(int slot) {
  slot_state_[slot] = kFree;
  slot_dirty_[slot] = 0;
}

}  // namespace stsketch
