/*
 * Answers block loads and stores from memory slots and lets changed blocks reach the file late:
 * when their slot is reused, on flush() or resize(), or at destruction. Both requests look the
 * block up by key, its index plus one, and on a miss take a slot through choose_slot(), whose
 * callback writes the evicted block back. With no slots they go straight to the file.
 */
#include "storage/cached_block_file.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "base/report.h"
#include "base/text_sink.h"

namespace stsketch {

CachedBlockFile::CachedBlockFile(const char* name, int block_length, int slot_count)
    : BlockFile(name, block_length), slots_(0, get_block_length()) {
  say("CachedBlockFile Version 1.0\n");
  if (slot_count < 0) error("Cache size cannot be negative", true);
  // Built only here, after a negative count has been refused; the initialiser makes zero slots.
  slots_.rebuild(slot_count);
}

CachedBlockFile::~CachedBlockFile() {
  // While a stop unwinds, the file stays as the stop found it; a failed write
  // cannot be told from a destructor (flush first to hear of it).
  if (std::uncaught_exceptions() > 0) return;
  try {
    flush();
  } catch (const Error&) {
  }
}

bool CachedBlockFile::load_block(char* buffer, int index) {
  if (index < 0 || index >= get_block_count()) {
    sayf("The requested block %d is illegal", index);
    error("\n", true);
  }
  int slot = slots_.find_slot(index + 1, nullptr);
  if (slot < 0) {
    ++page_faults_;
    slot = choose_slot();
    if (slot < 0) return BlockFile::load_block(buffer, index);
    BlockFile::load_block(slots_.data(slot), index);
    // The new key goes in after choose_slot() has run, because write_back() derives the file
    // position from the old one.
    slots_.fill(slot, index + 1, nullptr);
  }
  std::memcpy(buffer, slots_.data(slot), static_cast<size_t>(get_block_length()));
  return true;
}

bool CachedBlockFile::store_block(const char* buffer, int index) {
  check_index(index);
  int slot = slots_.find_slot(index + 1, nullptr);
  if (slot < 0) {
    slot = choose_slot();
    if (slot < 0) return BlockFile::store_block(buffer, index);
    slots_.fill(slot, index + 1, nullptr);
  }
  std::memcpy(slots_.data(slot), buffer, static_cast<size_t>(get_block_length()));
  slots_.set_dirty(slot, true);
  return true;
}

bool CachedBlockFile::drop_last_blocks(int n) {
  if (!BlockFile::drop_last_blocks(n)) return false;
  for (int slot = 0; slot < slots_.slot_count(); ++slot) {
    // Keys are one above the index: with 3 blocks left, key 4 is the dropped block 3, while key 3
    // is block 2 and stays. A dirty slot kept here would later be written back to a block that is
    // gone.
    if (slots_.state(slot) != CacheSlots::kFree && slots_.key(slot) > get_block_count()) {
      slots_.empty(slot);
    }
  }
  return true;
}

bool CachedBlockFile::is_cached(int index) {
  check_index(index);
  return slots_.find_slot(index + 1, nullptr) >= 0;
}

void CachedBlockFile::flush() {
  for (int slot = 0; slot < slots_.slot_count(); ++slot) {
    if (slots_.state(slot) != CacheSlots::kFree && slots_.dirty(slot)) write_back(slot);
  }
}

void CachedBlockFile::resize(int slot_count) {
  if (slot_count < 0) error("Cache size cannot be negative\n", true);
  // rebuild() leaves empty slots, so changed blocks must reach the file first.
  flush();
  slots_.rebuild(slot_count);
}

void CachedBlockFile::check_index(int index) const {
  if (index < 0 || index >= get_block_count()) {
    sayf("Requested block %d is illegal.", index);
    error("\n", true);
  }
}

int CachedBlockFile::choose_slot() {
  return slots_.choose_slot([this](int slot) { write_back(slot); });
}

void CachedBlockFile::write_back(int slot) {
  BlockFile::store_block(slots_.data(slot), slots_.key(slot) - 1);
}

}  // namespace stsketch
