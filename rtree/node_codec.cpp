// The node codec: an RTNode decoded from and encoded into its node block
// (layout in rtree/node_block.h).

#include "base/report.h"
#include "rtree/node_block.h"
#include "rtree/rt_node.h"

namespace stsketch {

// The count bounds the slot loop in read_from, so it has to be checked before any slot is filled.
// The level is a signed byte: a stored 0xFF arrives as -1 and is reported.
void RTNode::check_stored(int block, int level, int entry_count, int max_entries) {
  if (level < 0 || entry_count < 0 || entry_count > max_entries) {
    formatted_error(
        "RTNode::read_from: block %d holds level %d and %d entries; a node has a level of 0 or "
        "more and 0 to %d entries\n",
        block, level, entry_count, max_entries);
  }
}

void RTNode::read_from(const char* buffer) {
  const int stored_level = node_block::read_level(buffer);
  const int count = node_block::read_entry_count(buffer);
  check_stored(block, stored_level, count, max_entries);
  level = static_cast<std::int8_t>(stored_level);
  entry_count = count;
  for (int k = 0; k < entry_count; ++k) {
    slots[k].read_from(node_block::entry_at(buffer, k, dims));
  }
}

// Slot k starts at 5 + k * size, so in two dimensions slot 2 is at byte 45. Bytes after the last
// entry are left as the caller had them.
void RTNode::write_to(char* buffer) const {
  buffer[0] = static_cast<char>(level);
  node_block::write_int32(buffer + 1, entry_count);
  const int size = node_block::entry_size(dims);
  for (int k = 0; k < entry_count; ++k) {
    slots[k].write_to(buffer + node_block::kHeaderSize + k * size);
  }
}

}  // namespace stsketch
