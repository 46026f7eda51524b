#pragma once

#include "storage/block_file.h"
#include "storage/cache_slots.h"

namespace stsketch {

// A block file with a private write-back cache of its own blocks. Block loads
// and stores go through the cache, with the replacement rule of CacheSlots:
// free slots round-robin from next_slot, else the oldest slot. Every other BlockFile operation acts
// on the file directly. The destructor writes every dirty block back.
//
// Owns its slots and, through BlockFile, the file. Not copyable.
class CachedBlockFile : public BlockFile {
 public:
  // Opens or creates the file as BlockFile does, prints
  // "CachedBlockFile Version 1.0\n" and builds `slot_count` empty slots of the
  // file's block length. Ends the process with "Cache size cannot be negative"
  // when slot_count < 0.
  CachedBlockFile(const char* name, int block_length, int slot_count);
  ~CachedBlockFile() override;

  // As BlockFile::load_block, through the cache; a miss counts a page fault.
  // An illegal index throws a stop (stsketch::Error) with "The requested block <index> is
  // illegal" through the text sink.
  bool load_block(char* buffer, int index) override;
  // As BlockFile::store_block, through the cache; an uncached block takes a
  // slot without a read.
  bool store_block(const char* buffer, int index) override;
  // As BlockFile::drop_last_blocks; cached copies of the dropped blocks are
  // discarded with their slots.
  bool drop_last_blocks(int n) override;

  // Whether block `index` is cached. A lookup: it ages the other occupied
  // slots and makes this one the youngest.
  bool is_cached(int index);
  // Writes every dirty block back. Slots stay occupied and keep their dirty
  // marks, so the destructor writes them once more.
  void flush();
  // Flushes, then rebuilds `slot_count` empty slots with next_slot 0. Keeps
  // page_faults. Ends the process when slot_count < 0.
  void resize(int slot_count);

  // load_block requests not served from the cache since construction.
  int page_faults() const { return page_faults_; }
  int slot_count() const { return slots_.slot_count(); }
  // The slot at which the search for a free slot starts.
  int next_slot() const { return slots_.next_slot(); }

 private:
  // Ends the process with "Requested block <index> is illegal." unless
  // 0 <= index < get_block_count().
  void check_index(int index) const;
  // A slot for an uncached block, evicting (and writing back) if need be.
  int choose_slot();
  void write_back(int slot);

  int page_faults_ = 0;
  // Every slot is keyed with user nullptr: all blocks belong to this file.
  CacheSlots slots_;
};

}  // namespace stsketch
