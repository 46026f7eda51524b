/*
 * Checks the cache against real block files in a scratch directory: hits and misses, eviction
 * order, write-back, pinning, flushing, resizing and the messages for bad arguments. A TestUser's
 * file counts its reads and writes, so a test can tell a request served from a slot from one that
 * reached the file, and on_disk shows what the file holds while the cache may keep a newer copy.
 * Many tests use two slots, so that a third block forces an eviction. Requests that must end the
 * process run as death tests.
 */
#include "storage/block_cache.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "storage/block_file.h"
#include "storage/cache_test_support.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using testing::ExitedWithCode;

// A block file that counts the block reads and writes that reach it.
class CountingBlockFile : public BlockFile {
 public:
  CountingBlockFile(const std::string& path, int block_length)
      : BlockFile(path.c_str(), block_length) {}
  bool load_block(char* buffer, int index) override {
    ++loads;
    return BlockFile::load_block(buffer, index);
  }
  // Counts direct stores and write-backs alike, as the cache makes both through this virtual call.
  // add_block does not come through here, so filling the file leaves `stores` at 0.
  bool store_block(const char* buffer, int index) override {
    ++stores;
    return BlockFile::store_block(buffer, index);
  }
  int loads = 0;
  int stores = 0;
};

// A cache user over a file of kBlocks blocks, block i filled with original(i).
class TestUser : public BlockCacheUser {
 public:
  // Needs a path with no file yet: add_block appends, so block i gets index i only in a new file.
  TestUser(const std::string& path, int block_length) : file(path, block_length) {
    for (int i = 0; i < kBlocks; ++i) file.add_block(original(i, block_length).data());
  }
  BlockFile& block_file() override { return file; }
  // Block `index` as the file holds it, past any cache.
  std::string on_disk(int index) const {
    // block_data does not go through load_block, so looking at the file leaves `loads` alone.
    return std::string(file.block_data(index), file.get_block_length());
  }
  CountingBlockFile file;
};

class BlockCacheTest : public testing::Test {
 protected:
  // Only for users whose blocks are kLength bytes, the size of the buffer; tests with a wider file
  // bring their own.
  std::string load(BlockCache& cache, int index, TestUser& user) {
    std::string block(kLength, '\0');
    EXPECT_TRUE(cache.load_block(block.data(), index, &user));
    return block;
  }
  void store(BlockCache& cache, int index, TestUser& user, const std::string& block) {
    EXPECT_TRUE(cache.store_block(block.data(), index, &user));
  }

  // Declared before user_, whose file lies in it: the directory exists before the file is created
  // and outlives the file's mapping and descriptor.
  ScratchDir dir_;
  TestUser user_{dir_.path("tree"), kLength};
  const std::string out_path_ = dir_.path("stdout");
};

TEST_F(BlockCacheTest, WithoutSlotsEveryRequestGoesToTheFile) {
  BlockCache cache(0, kLength);
  EXPECT_EQ(load(cache, 1, user_), original(1));
  EXPECT_EQ(load(cache, 1, user_), original(1));
  EXPECT_EQ(cache.page_faults(), 2);
  EXPECT_EQ(user_.file.loads, 2);

  store(cache, 2, user_, changed(2));
  EXPECT_EQ(user_.on_disk(2), changed(2));
  // There are no slots to write back, so the one store counted is the direct one above.
  cache.flush();
  EXPECT_EQ(user_.file.stores, 1);
}

TEST_F(BlockCacheTest, WithoutSlotsAnyBlockLengthIsServed) {
  TestUser wide(dir_.path("wide"), 64);
  // The cache's length is far above the 64 bytes of the buffer, so a copy by the cache's own
  // length would run past its end.
  BlockCache cache(0, 1024);
  std::string block(64, '\0');
  EXPECT_TRUE(cache.load_block(block.data(), 3, &wide));
  EXPECT_EQ(block, std::string(64, 'd'));
}

TEST_F(BlockCacheTest, LeastRecentlyUsedBlockIsEvicted) {
  BlockCache cache(2, kLength);
  // Blocks 0 and 1 miss and fill both slots, the second load of 0 hits and leaves 1 the oldest,
  // and 2 evicts 1: three faults.
  for (int index : {0, 1, 0, 2}) EXPECT_EQ(load(cache, index, user_), original(index));
  EXPECT_EQ(cache.page_faults(), 3);
  EXPECT_EQ(cache.next_slot(), 0);

  EXPECT_EQ(load(cache, 0, user_), original(0));
  EXPECT_EQ(cache.page_faults(), 3);
  EXPECT_EQ(load(cache, 1, user_), original(1));
  EXPECT_EQ(cache.page_faults(), 4);
}

TEST_F(BlockCacheTest, EvictionWritesBackOnlyDirtyBlocks) {
  BlockCache cache(2, kLength);
  store(cache, 0, user_, changed(0));
  load(cache, 1, user_);
  EXPECT_EQ(user_.file.stores, 0);

  load(cache, 2, user_);  // evicts block 0, the older
  EXPECT_EQ(user_.file.stores, 1);
  EXPECT_EQ(user_.on_disk(0), changed(0));

  load(cache, 3, user_);  // evicts block 1, clean
  EXPECT_EQ(user_.file.stores, 1);
  // Block 0 misses here and is read back from the file, where its eviction put the changed
  // contents.
  EXPECT_EQ(load(cache, 0, user_), changed(0));
}

TEST_F(BlockCacheTest, StoreOfAnUncachedBlockTakesASlotWithoutReading) {
  BlockCache cache(2, kLength);
  store(cache, 1, user_, changed(1));
  EXPECT_EQ(user_.file.loads, 0);
  EXPECT_EQ(cache.page_faults(), 0);

  EXPECT_EQ(load(cache, 1, user_), changed(1));
  EXPECT_EQ(cache.page_faults(), 0);
  // Until the flush the new contents exist only in the slot.
  EXPECT_EQ(user_.on_disk(1), original(1));

  cache.flush();
  EXPECT_EQ(user_.on_disk(1), changed(1));
  EXPECT_EQ(user_.file.loads, 0);
}

TEST_F(BlockCacheTest, UsersSharingACacheKeepTheirOwnBlocks) {
  TestUser other(dir_.path("other"), kLength);
  BlockCache cache(2, kLength);
  store(cache, 0, user_, changed(0));
  // The same index for another user must miss, not return the changed block of user_.
  EXPECT_EQ(load(cache, 0, other), original(0));
  EXPECT_EQ(cache.page_faults(), 1);
  EXPECT_EQ(load(cache, 0, user_), changed(0));
  EXPECT_EQ(cache.page_faults(), 1);

  cache.flush();
  EXPECT_EQ(user_.on_disk(0), changed(0));
  EXPECT_EQ(other.on_disk(0), original(0));
  // The block of `other` was only read, so the flush drops it without a write.
  EXPECT_EQ(other.file.stores, 0);
}

TEST_F(BlockCacheTest, FlushEmptiesTheSlotsButKeepsNextSlot) {
  BlockCache cache(3, kLength);
  store(cache, 0, user_, changed(0));
  load(cache, 1, user_);
  // Blocks 0 and 1 took slots 0 and 1, so the search goes on at 2.
  EXPECT_EQ(cache.next_slot(), 2);

  cache.flush();
  EXPECT_EQ(user_.file.stores, 1);
  EXPECT_EQ(cache.next_slot(), 2);
  // The slots are empty by now, so a second flush has nothing to write.
  cache.flush();
  EXPECT_EQ(user_.file.stores, 1);

  load(cache, 0, user_);  // a miss again, filling slot 2
  // One fault is from loading block 1 and one from this load; the store of block 0 counted none.
  EXPECT_EQ(cache.page_faults(), 2);
  EXPECT_EQ(cache.next_slot(), 0);
}

TEST_F(BlockCacheTest, PinnedBlockIsEvictedOnceOldest) {
  BlockCache cache(2, kLength);
  load(cache, 0, user_);
  // Pinning does not fetch a block, so it fails for one not yet loaded.
  EXPECT_FALSE(cache.pin_block(1, &user_));
  EXPECT_TRUE(cache.pin_block(0, &user_));
  load(cache, 1, user_);
  load(cache, 2, user_);  // block 0 is the oldest
  EXPECT_EQ(cache.page_faults(), 3);
  // A fourth fault shows that the pin did not keep block 0 in its slot.
  load(cache, 0, user_);
  EXPECT_EQ(cache.page_faults(), 4);
}

TEST_F(BlockCacheTest, ResizeFlushesAndKeepsPageFaults) {
  BlockCache cache(2, kLength);
  store(cache, 0, user_, changed(0));
  load(cache, 1, user_);
  cache.resize(1);
  EXPECT_EQ(user_.on_disk(0), changed(0));
  EXPECT_EQ(cache.slot_count(), 1);
  EXPECT_EQ(cache.next_slot(), 0);
  EXPECT_EQ(cache.page_faults(), 1);

  // Misses although block 1 was cached before, since resize emptied the slots; the load after it
  // hits.
  load(cache, 1, user_);
  load(cache, 1, user_);
  EXPECT_EQ(cache.page_faults(), 2);
}

// A view is the slot's own copy, with the page faults, reads and evictions
// of load_block; without slots it is the caller's buffer, read from the file.
TEST_F(BlockCacheTest, ViewsCountAsLoads) {
  // A second file with the same blocks gives each cache its own `loads` count to compare.
  TestUser copied(dir_.path("copied"), kLength);
  BlockCache viewing(2, kLength);
  BlockCache loading(2, kLength);
  std::string buffer(kLength, '\0');
  // With two slots, 0 and 1 miss, 0 hits, 2 evicts 1, 1 evicts 0, 3 evicts 2, 3 hits and 0 evicts
  // 1: six faults in eight requests.
  for (int index : {0, 1, 0, 2, 1, 3, 3, 0}) {
    const char* view = viewing.view_block(buffer.data(), index, &user_);
    EXPECT_NE(view, buffer.data());
    EXPECT_EQ(std::string(view, kLength), original(index));
    EXPECT_EQ(load(loading, index, copied), original(index));
    EXPECT_EQ(viewing.page_faults(), loading.page_faults()) << "block " << index;
    EXPECT_EQ(viewing.next_slot(), loading.next_slot());
    EXPECT_EQ(user_.file.loads, copied.file.loads);
  }
  EXPECT_EQ(viewing.page_faults(), 6);

  BlockCache none(0, kLength);
  EXPECT_EQ(none.view_block(buffer.data(), 2, &user_), buffer.data());
  EXPECT_EQ(buffer, original(2));
  EXPECT_EQ(none.page_faults(), 1);
}

TEST_F(BlockCacheTest, NegativeSizeIsRefused) {
  // EXPECT_EXIT runs the statement in a child process and matches the pattern against its standard
  // error; ^ and $ rule out further output.
  EXPECT_EXIT(as_program([&] { BlockCache(-1, 1024); }), ExitedWithCode(1),
              "^Cache size cannot be negative\n$");
  BlockCache cache(1, kLength);
  EXPECT_EXIT(as_program([&] { cache.resize(-1); }), ExitedWithCode(1),
              "^Cache size cannot be negative\n$");
}

TEST_F(BlockCacheTest, FileOfAnotherBlockLengthIsRefused) {
  TestUser wide(dir_.path("wide"), 64);
  BlockCache cache(2, kLength);
  std::string block(64, '\0');
  // One pattern serves both calls. The length check of a load sits in view_block but reports the
  // name load_block.
  const std::string message =
      "^BlockCache::(load|store)_block: the cache holds blocks of 16 bytes, but .*/wide has blocks "
      "of 64 bytes\n$";
  EXPECT_EXIT(as_program([&] { cache.load_block(block.data(), 0, &wide); }), ExitedWithCode(1),
              message);
  EXPECT_EXIT(as_program([&] { cache.store_block(block.data(), 0, &wide); }), ExitedWithCode(1),
              message);
}

struct IllegalRequest {
  const char* operation;
  int index;
};

// gtest finds this overload through the namespace of its argument, so it has to stay beside
// IllegalRequest. A case prints as load_block(-1).
void PrintTo(const IllegalRequest& request, std::ostream* os) {
  *os << request.operation << "(" << request.index << ")";
}

class BlockCacheIllegalIndexTest : public BlockCacheTest,
                                   public testing::WithParamInterface<IllegalRequest> {};

TEST_P(BlockCacheIllegalIndexTest, PrintsTheIndexAndEnds) {
  const IllegalRequest request = GetParam();
  BlockCache cache(2, kLength);
  // A std::string, so that the comparisons below are of text and not of pointers.
  const std::string operation = request.operation;
  std::string block(kLength, '\0');
  const auto act = [&] {
    if (operation == "load_block") cache.load_block(block.data(), request.index, &user_);
    if (operation == "store_block") cache.store_block(block.data(), request.index, &user_);
    if (operation == "pin_block") cache.pin_block(request.index, &user_);
    if (operation == "unpin_block") cache.unpin_block(request.index, &user_);
  };
  // Standard error gets only the line break. The message itself goes to standard output, which the
  // child leaves in a file for the parent to read.
  EXPECT_EXIT(with_stdout_to(out_path_, act), ExitedWithCode(1), "^\n$");
  EXPECT_EQ(read_file(out_path_),
            "Requested block " + std::to_string(request.index) + " is illegal.");
}

// Names a case by operation and index, e.g. load_block_minus1.
std::string request_name(const testing::TestParamInfo<IllegalRequest>& info) {
  // gtest allows only letters, digits and underscores in these names, so the minus sign is spelled
  // out.
  const int index = info.param.index;
  return std::string(info.param.operation) + (index < 0 ? "_minus" : "_") +
         std::to_string(index < 0 ? -index : index);
}

// -1 and kBlocks are the illegal indices nearest to the valid range 0 to kBlocks - 1, so a bound
// that is off by one shows up.
INSTANTIATE_TEST_SUITE_P(
    BothEnds, BlockCacheIllegalIndexTest,
    testing::Values(IllegalRequest{"load_block", -1}, IllegalRequest{"load_block", kBlocks},
                    IllegalRequest{"store_block", -1}, IllegalRequest{"store_block", kBlocks},
                    IllegalRequest{"pin_block", kBlocks}, IllegalRequest{"unpin_block", -1}),
    request_name);

}  // namespace

}  // namespace stsketch
