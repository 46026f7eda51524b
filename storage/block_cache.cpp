/*
 * Serves block requests from slots_, which finds, ages and picks slots, while the code here moves
 * the bytes between slots, callers and the users' files. Requests that name a block check its
 * index against the user's file first, then look for it under the user and index + 1. A load, view
 * or store that misses asks choose_slot, which may write an older block back before its slot is
 * taken over. A slot number below 0 then means there are no slots, and the request goes to the
 * file itself.
 */
#include "storage/block_cache.h"

#include <cstdio>
#include <cstring>

#include "base/report.h"
#include "base/text_sink.h"
#include "storage/block_file.h"

namespace stsketch {

// Starts with no slots and a length clamped to 0, so that both arguments are checked before
// rebuild makes any slot. BlockCache(0, -5) passes the checks and keeps -5 as block_length_.
BlockCache::BlockCache(int slot_count, int block_length)
    : block_length_(block_length), slots_(0, block_length < 0 ? 0 : block_length) {
  if (slot_count < 0) error("Cache size cannot be negative\n", true);
  // Slots of a negative length cannot be allocated; without slots the cache
  // passes every request on, and the block file judges the length.
  if (slot_count > 0 && block_length < 0) error("Block length cannot be negative\n", true);
  slots_.rebuild(slot_count);
}

bool BlockCache::load_block(char* buffer, int index, BlockCacheUser* user) {
  const char* bytes = view_block(buffer, index, user);
  // Without slots the file has already filled `buffer`, perhaps with a block of another length, so
  // block_length_ bytes are copied only out of a slot.
  if (bytes != buffer) std::memcpy(buffer, bytes, static_cast<size_t>(block_length_));
  return true;
}

const char* BlockCache::view_block(char* buffer, int index, BlockCacheUser* user) {
  check_index(index, user);
  check_block_length(user, "load_block");
  int slot = slots_.find_slot(index + 1, user);
  if (slot < 0) {
    ++page_faults_;
    slot = choose_slot();
    if (slot < 0) {
      user->block_file().load_block(buffer, index);
      return buffer;
    }
    user->block_file().load_block(slots_.data(slot), index);
    slots_.fill(slot, index + 1, user);
  }
  return slots_.data(slot);
}

bool BlockCache::store_block(const char* buffer, int index, BlockCacheUser* user) {
  check_index(index, user);
  check_block_length(user, "store_block");
  int slot = slots_.find_slot(index + 1, user);
  if (slot < 0) {
    slot = choose_slot();
    if (slot < 0) return user->block_file().store_block(buffer, index);
    // No read is needed first, since the copy below replaces the whole block.
    slots_.fill(slot, index + 1, user);
  }
  std::memcpy(slots_.data(slot), buffer, static_cast<size_t>(block_length_));
  slots_.set_dirty(slot, true);
  return true;
}

void BlockCache::flush() {
  for (int slot = 0; slot < slots_.slot_count(); ++slot) {
    // Comes before empty(), because write_back takes the user, the key and the bytes from the
    // slot.
    if (slots_.state(slot) != CacheSlots::kFree && slots_.dirty(slot)) write_back(slot);
    slots_.empty(slot);
  }
}

bool BlockCache::pin_block(int index, BlockCacheUser* user) {
  check_index(index, user);
  const int slot = slots_.find_slot(index + 1, user);
  if (slot < 0) return false;
  slots_.set_state(slot, CacheSlots::kPinned);
  return true;
}

bool BlockCache::unpin_block(int index, BlockCacheUser* user) {
  check_index(index, user);
  // Searches by hand, because find_slot would age the other blocks.
  for (int slot = 0; slot < slots_.slot_count(); ++slot) {
    if (slots_.state(slot) != CacheSlots::kFree && slots_.key(slot) == index + 1) {
      slots_.set_state(slot, CacheSlots::kOccupied);
      break;
    }
  }
  return true;
}

void BlockCache::unpin_all() {
  for (int slot = 0; slot < slots_.slot_count(); ++slot) {
    if (slots_.state(slot) == CacheSlots::kPinned) slots_.set_state(slot, CacheSlots::kOccupied);
  }
}

void BlockCache::resize(int slot_count) {
  if (slot_count < 0) error("Cache size cannot be negative\n", true);
  // Must precede rebuild, as stored blocks may exist in the slots alone.
  flush();
  slots_.rebuild(slot_count);
}

void BlockCache::check_index(int index, BlockCacheUser* user) {
  if (index < 0 || index >= user->block_file().get_block_count()) {
    sayf("Requested block %d is illegal.", index);
    error("\n", true);
  }
}

void BlockCache::check_block_length(BlockCacheUser* user, const char* operation) const {
  if (slots_.slot_count() == 0) return;
  const BlockFile& file = user->block_file();
  if (file.get_block_length() != block_length_) {
    formatted_error(
        "BlockCache::%s: the cache holds blocks of %d bytes, but %s has blocks of %d bytes\n",
        operation, block_length_, file.get_path().c_str(), file.get_block_length());
  }
}

int BlockCache::choose_slot() {
  return slots_.choose_slot([this](int slot) { write_back(slot); });
}

void BlockCache::write_back(int slot) {
  // Writes to the file of the user that filled the slot, not of the one whose request evicts it.
  // Key 1 is block 0.
  slots_.user(slot)->block_file().store_block(slots_.data(slot), slots_.key(slot) - 1);
}

}  // namespace stsketch
