// The tree file's life cycle: a tree built, started empty or opened, its
// header decoded and encoded, its node blocks read, written and appended, and
// the file closed with the header stored (table in rtree.h).

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <utility>

#include "base/progress.h"
#include "base/report.h"
#include "base/temporaries.h"
#include "base/text_sink.h"
#include "formats/region_file.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

// The header's byte offsets within the user header area (table in rtree.h).
constexpr int kDimsAt = 0;
constexpr int kDataCountAt = 4;
constexpr int kDataNodeCountAt = 8;
constexpr int kInternalNodeCountAt = 12;
constexpr int kRootIsLeafAt = 16;
constexpr int kRootBlockAt = 17;
constexpr int kHeaderSize = 21;
// The block file's own words in front of the user header area.
constexpr int kBlockFileHeader = 8;

// A split needs at least two groups of two and the grown root must take two
// entries without overflowing, so a node needs this many slots.
constexpr int kMinimumSlots = 5;

// Items the best-first queries can hold waiting at once.
constexpr int kSearchHeapCapacity = 10000;

// Spare slot arrays kept: a split or a reinsertion frees at most three at
// once, and the nodes of one insertion path a few more.
constexpr std::size_t kSpareSlotArrays = 8;

// The build prints its progress every this many records.
constexpr int kProgressEvery = 1000;

// A buffer for the user header area that always holds the whole tree header.
std::vector<char> header_buffer(int block_length) {
  return std::vector<char>(std::max(block_length - kBlockFileHeader, kHeaderSize), 0);
}

}  // namespace

RTree::RTree(const char* text_path, const char* tree_path, int block_length, BlockCache* cache,
             int dims)
    : cache(cache), dims(dims), file_(std::make_unique<BlockFile>(tree_path, block_length)) {
  start_empty(dims);
  insert_records(text_path);
  release_root();
  make_search_scratch();
}

namespace {

// A private directory for a tree file that has no name of its own: created
// with mkdtemp, so no other process can take the name.
std::string unnamed_tree_path() {
  std::string pattern = scratch_directory() + "/stsketch-tree-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    formatted_error("RTree::RTree: cannot create a directory for an unnamed tree file in %s\n",
                    pattern.c_str());
  }
  return pattern + "/tree";
}

// Opens the block file of the array constructor; an unnamed one loses its
// name (and its directory) as soon as it is open.
std::unique_ptr<BlockFile> open_array_tree_file(const std::string& tree_path, int block_length) {
  if (!tree_path.empty()) return std::make_unique<BlockFile>(tree_path.c_str(), block_length);
  const std::string path = unnamed_tree_path();
  auto file = std::make_unique<BlockFile>(path.c_str(), block_length);
  std::remove(path.c_str());
  std::remove(path.substr(0, path.size() - 5).c_str());
  return file;
}

}  // namespace

RTree::RTree(std::span<const int> ids, std::span<const float> bounds, const std::string& tree_path,
             int block_length, BlockCache* cache, int dims)
    : cache(cache), dims(dims), file_(open_array_tree_file(tree_path, block_length)) {
  assert(bounds.size() == 2 * static_cast<std::size_t>(dims) * ids.size());
  start_empty(dims);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    insert_record(ids[k], bounds.data() + 2 * static_cast<std::size_t>(dims) * k,
                  static_cast<int>(k + 1));
  }
  say("\n");
  release_root();
  make_search_scratch();
}

RTree::RTree(const char* tree_path, BlockCache* cache, bool read_only, bool quiet)
    : cache(cache),
      dims(0),
      file_(read_only ? ((quiet ? 0 : say("BlockFile Version 1.0\n")),
                         std::make_unique<BlockFile>(tree_path, BlockFile::ReadOnly{}))
                      : std::make_unique<BlockFile>(tree_path, 0)),
      read_only_(read_only),
      quiet_(read_only && quiet) {
  std::vector<char> buffer = header_buffer(file_->get_block_length());
  file_->load_user_header(buffer.data());
  read_header(buffer.data());
  if (dims < 1) {
    formatted_error("RTree::RTree: the header of tree file %s gives %d dimensions\n", tree_path,
                    dims);
  }
  check_capacity(tree_path);
  if (root_block < 0 || root_block >= file_->get_block_count()) {
    formatted_error("RTree::RTree: the header of tree file %s names root block %d of %d blocks\n",
                    tree_path, root_block, file_->get_block_count());
  }
  max_entries_ = node_block::capacity(file_->get_block_length(), dims);
  walk_.node_buffer.resize(file_->get_block_length());
  store_buffer_.resize(file_->get_block_length());
  if (quiet_) {
    search_scratch = make_scratch();
  } else {
    make_search_scratch();
  }
}

RTree::RTree(const char* tree_path, int block_length, BlockCache* cache, int dims)
    : cache(cache), dims(dims), file_(std::make_unique<BlockFile>(tree_path, block_length)) {
  start_empty(dims);
  make_search_scratch();
}

RTree::RTree(const char* tree_path, int block_length, int dims, Unrooted)
    : cache(nullptr), dims(dims), file_(std::make_unique<BlockFile>(tree_path, block_length)) {
  set_up(dims);
  make_search_scratch();
}

RTree::~RTree() {
  if (shut_down_) return;
  if (std::uncaught_exceptions() > 0) {
    // A stop unwinds: nothing more is written or said.
    shut_down_ = true;
    quiet_ = true;
    read_only_ = true;
    root_node.reset();
    return;
  }
  try {
    shut_down();
  } catch (const Error&) {
    // Not told from a destructor (see close()).
  }
}

void RTree::close() { shut_down(); }

void RTree::set_up(int d) {
  if (d < 1) formatted_error("RTree::RTree: a tree needs at least 1 dimension, not %d\n", d);
  dims = d;
  check_capacity(file_->get_path().c_str());
  max_entries_ = node_block::capacity(file_->get_block_length(), dims);
  walk_.node_buffer.resize(file_->get_block_length());
  store_buffer_.resize(file_->get_block_length());
  data_count = 0;
  data_node_count = 0;
  internal_node_count = 0;
  root_is_leaf = 1;
}

void RTree::start_empty(int d) {
  set_up(d);
  root_node = std::make_unique<RTNode>(this);
  root_node->level = 0;
  data_node_count = 1;
  root_block = root_node->block;
}

void RTree::check_capacity(const char* tree_path) const {
  const int block_length = file_->get_block_length();
  const int slots = node_block::capacity(block_length, dims);
  if (slots < kMinimumSlots) {
    formatted_error(
        "RTree::RTree: tree file %s: blocks of %d bytes hold %d entries of %d dimensions; a node "
        "needs at least %d\n",
        tree_path, block_length, std::max(slots, 0), dims, kMinimumSlots);
  }
}

void RTree::insert_records(const char* text_path) {
  RegionFileReader reader(text_path, dims, false);
  if (!reader.is_open()) {
    shut_down();
    error("Cannot open R-Tree text file", true);
  }
  std::vector<float> bounds(2 * dims);
  int count = 0;
  for (;;) {
    int id = 0;
    const RegionFileReader::Status status = reader.next(&id, bounds.data());
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) {
      formatted_error("RTree::RTree: record %d is not a region: %s\n", count + 1,
                      reader.message().c_str());
    }
    ++count;
    insert_record(id, bounds.data(), count);
  }
  say("\n");
}

void RTree::insert_record(int id, const float* bounds, int count) {
  auto entry = std::make_unique<NodeEntry>(dims, nullptr);
  entry->ref = id;
  std::copy(bounds, bounds + 2 * dims, entry->rect);
  insert(std::move(entry));
  if (count % kProgressEvery == 0) {
    report_progress(count, 0);
    for (int i = 0; i < 79; ++i) say("\b");
    sayf("inserting object %d", count);
  }
}

void RTree::make_search_scratch() {
  // The queue sized again by set_capacity, which announces it; the
  // constructor is silent.
  search_scratch = make_scratch();
  search_scratch->heap.set_capacity(kSearchHeapCapacity);
}

std::unique_ptr<SearchScratch> RTree::make_scratch() const {
  return std::make_unique<SearchScratch>(kSearchHeapCapacity, file_->get_block_length());
}

void RTree::shut_down() {
  if (shut_down_) return;
  shut_down_ = true;
  throw_kept_failure();
  if (!read_only_) {
    std::vector<char> buffer = header_buffer(file_->get_block_length());
    write_header(buffer.data());
    file_->store_user_header(buffer.data());
  }
  release_root();
  if (cache != nullptr) cache->flush();
  file_.reset();
  search_scratch.reset();
  if (quiet_) return;
  sayf("This R-Tree contains %d internal, %d data nodes and %d data\n", internal_node_count,
       data_node_count, data_count);
}

int stored_object_count(const char* tree_path) {
  std::ifstream in(tree_path, std::ios::binary);
  char header[kBlockFileHeader + kHeaderSize];
  if (!in.read(header, sizeof header)) return -1;
  return node_block::read_int32(header + kBlockFileHeader + kDataCountAt);
}

void RTree::read_header(const char* buffer) {
  dims = node_block::read_int32(buffer + kDimsAt);
  data_count = node_block::read_int32(buffer + kDataCountAt);
  data_node_count = node_block::read_int32(buffer + kDataNodeCountAt);
  internal_node_count = node_block::read_int32(buffer + kInternalNodeCountAt);
  root_is_leaf = static_cast<std::uint8_t>(buffer[kRootIsLeafAt]);
  root_block = node_block::read_int32(buffer + kRootBlockAt);
}

void RTree::write_header(char* buffer) const {
  node_block::write_int32(buffer + kDimsAt, dims);
  node_block::write_int32(buffer + kDataCountAt, data_count);
  node_block::write_int32(buffer + kDataNodeCountAt, data_node_count);
  node_block::write_int32(buffer + kInternalNodeCountAt, internal_node_count);
  buffer[kRootIsLeafAt] = static_cast<char>(root_is_leaf);
  node_block::write_int32(buffer + kRootBlockAt, root_block);
}

void RTree::load_node_block(char* buffer, int block) {
  if (cache != nullptr) {
    cache->load_block(buffer, block, this);
  } else {
    file_->load_block(buffer, block);
  }
}

void RTree::store_node_block_from_destructor(const char* buffer, int block) {
  if (kept_failure_ != nullptr) return;
  try {
    store_node_block(buffer, block);
  } catch (const Error& failure) {
    kept_failure_ = std::make_unique<Error>(failure);
  }
}

void RTree::throw_kept_failure() {
  if (kept_failure_ != nullptr) {
    const Error failure = *kept_failure_;
    throw failure;
  }
}

void RTree::store_node_block(const char* buffer, int block) {
  if (cache != nullptr) {
    cache->store_block(buffer, block, this);
  } else {
    file_->store_block(buffer, block);
  }
}

const char* RTree::node_bytes(int block) { return node_bytes(block, walk_); }

const char* RTree::node_bytes(int block, SearchScratch& scratch) const {
  if (cache == nullptr) return file_->block_data(block);
  // The cache knows its users by address and reads through their files; the
  // tree itself stays unchanged.
  return cache->view_block(scratch.node_buffer.data(), block, const_cast<RTree*>(this));
}

std::unique_ptr<NodeEntry[]> RTree::take_slots() {
  if (spare_slots_.empty()) return nullptr;
  std::unique_ptr<NodeEntry[]> slots = std::move(spare_slots_.back());
  spare_slots_.pop_back();
  return slots;
}

void RTree::give_slots(std::unique_ptr<NodeEntry[]> slots) {
  if (spare_slots_.size() < kSpareSlotArrays) spare_slots_.push_back(std::move(slots));
}

int RTree::add_node_block() {
  const std::vector<char> zeros(file_->get_block_length(), 0);
  return file_->add_block(zeros.data());
}

}  // namespace stsketch
