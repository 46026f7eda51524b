#pragma once

#include "storage/block_cache_user.h"
#include "storage/cache_slots.h"

namespace stsketch {

// A write-back cache of data blocks shared by several users, each block keyed
// by (user, block index). A stored block reaches its user's file only when its
// slot is reused or the cache is flushed. Replacement as in CacheSlots: free
// slots round-robin from next_slot, else the oldest slot, pinned or not.
//
// With 0 slots every request goes straight to the user's file, so the cache
// serves files of any block length. With slots, a request for a file whose
// block length differs from the cache's throws a stop (stsketch::Error) with a message.
//
// Owns its slots; users are not owned and must stay alive while they have
// blocks in the cache (flush before a user goes away). The destructor writes
// nothing back. Not copyable.
class BlockCache {
 public:
  // Ends the process with "Cache size cannot be negative\n" when slot_count < 0,
  // and with "Block length cannot be negative\n" when there are slots and
  // block_length < 0.
  BlockCache(int slot_count, int block_length);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Copies data block `index` of the user's file into `buffer`, from the cache
  // when it holds it; a miss counts a page fault. Returns true.
  // REQUIRES: 0 <= index < the user's block count, else the process ends with
  // "Requested block <index> is illegal." through the text sink.
  bool load_block(char* buffer, int index, BlockCacheUser* user);
  // The same lookup, for a caller that only reads the block: returns the
  // cached copy itself, valid until the next call on this cache, instead of
  // copying it. Without slots the block is read into `buffer` (block length
  // bytes of the user's file), which is returned. Same counts and REQUIRES as
  // load_block.
  const char* view_block(char* buffer, int index, BlockCacheUser* user);
  // Takes block_length() bytes from `buffer` as the new contents of data block
  // `index` of the user's file. An uncached block takes a slot without a read
  // and counts no page fault. Returns true. Same REQUIRES as load_block.
  bool store_block(const char* buffer, int index, BlockCacheUser* user);

  // Writes every dirty block back and empties all slots. Keeps next_slot, the
  // ages and page_faults.
  void flush();

  // Pins the user's cached block (a lookup, ageing the others); false when it
  // is not cached. Same REQUIRES as load_block.
  bool pin_block(int index, BlockCacheUser* user);
  // Unpins the first cached block with this index, of whichever user, without
  // changing any age; returns true. Same REQUIRES as load_block.
  bool unpin_block(int index, BlockCacheUser* user);
  void unpin_all();

  // Flushes, then rebuilds `slot_count` empty slots with next_slot 0. Keeps
  // page_faults. Ends the process when slot_count < 0.
  void resize(int slot_count);

  int block_length() const { return block_length_; }
  // load_block requests not served from the cache since construction.
  int page_faults() const { return page_faults_; }
  int slot_count() const { return slots_.slot_count(); }
  // The slot at which the search for a free slot starts.
  int next_slot() const { return slots_.next_slot(); }

 private:
  // Ends the process unless 0 <= index < the user's block count.
  static void check_index(int index, BlockCacheUser* user);
  // Ends the process when slots exist and the user's block length differs.
  void check_block_length(BlockCacheUser* user, const char* operation) const;
  // A slot for an uncached block, evicting (and writing back) if need be.
  int choose_slot();
  void write_back(int slot);

  int block_length_;
  int page_faults_ = 0;
  CacheSlots slots_;
};

}  // namespace stsketch
