/*
 * Checks the write-back cache against a real file in a scratch directory, comparing what a load
 * returns with the bytes on disk and with the page fault count. SetUp() writes a fresh file of
 * four blocks before each test, so changes do not carry over. Refused sizes and indexes end the
 * process, so those cases run as death tests that check the exit code and the printed text.
 */
#include "storage/cached_block_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "storage/cache_test_support.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using testing::ExitedWithCode;

class CachedBlockFileTest : public testing::Test {
 protected:
  // Writes a file of kBlocks blocks, block i filled with original(i).
  void SetUp() override {
    BlockFile file(path_.c_str(), kLength);
    for (int i = 0; i < kBlocks; ++i) file.add_block(original(i).data());
  }
  // Block `index` as the file on disk holds it.
  std::string on_disk(int index) const {
    // Skips one block length ahead of block 0: block 2 starts at byte (2 + 1) * 16 = 48. Reading
    // the file anew bypasses the cache, so a block that is only changed in memory still shows its
    // old bytes here.
    return read_file(path_).substr(static_cast<size_t>(index + 1) * kLength, kLength);
  }
  static std::string load(CachedBlockFile& file, int index) {
    std::string block(static_cast<size_t>(file.get_block_length()), '\0');
    EXPECT_TRUE(file.load_block(block.data(), index));
    return block;
  }

  // Declared before the two paths, which are initialised from it; members are initialised in order
  // of declaration.
  ScratchDir dir_;
  const std::string path_ = dir_.path("blocks");
  const std::string out_path_ = dir_.path("stdout");
};

TEST_F(CachedBlockFileTest, BannersComeInConstructionOrder) {
  testing::internal::CaptureStdout();
  { CachedBlockFile file(dir_.path("new").c_str(), kLength, 2); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "BlockFile Version 1.0\nCachedBlockFile Version 1.0\n");
}

TEST_F(CachedBlockFileTest, WithoutSlotsEveryRequestGoesToTheFile) {
  CachedBlockFile file(path_.c_str(), kLength, 0);
  EXPECT_EQ(load(file, 1), original(1));
  // With no slot to hold block 1, the second load is a fault too.
  EXPECT_EQ(load(file, 1), original(1));
  EXPECT_EQ(file.page_faults(), 2);
  file.store_block(changed(2).data(), 2);
  EXPECT_EQ(on_disk(2), changed(2));
}

TEST_F(CachedBlockFileTest, EvictionWritesTheOlderDirtyBlockBack) {
  CachedBlockFile file(path_.c_str(), kLength, 2);
  file.store_block(changed(0).data(), 0);
  file.store_block(changed(1).data(), 1);
  EXPECT_EQ(file.page_faults(), 0);

  // Both slots are dirty and block 0 is the older, so loading block 2 writes only block 0 to disk.
  // Block 1 stays changed in memory alone, and the last load gets it without a new fault.
  EXPECT_EQ(load(file, 2), original(2));
  EXPECT_EQ(file.page_faults(), 1);
  EXPECT_EQ(file.next_slot(), 1);  // block 2 went into slot 0, block 0's
  EXPECT_EQ(on_disk(0), changed(0));
  EXPECT_EQ(on_disk(1), original(1));
  EXPECT_TRUE(file.is_cached(1));
  EXPECT_TRUE(file.is_cached(2));
  EXPECT_FALSE(file.is_cached(0));
  EXPECT_EQ(load(file, 1), changed(1));
  EXPECT_EQ(file.page_faults(), 1);
}

TEST_F(CachedBlockFileTest, FlushKeepsBlocksCachedAndDestructionWritesThemAgain) {
  {
    CachedBlockFile file(path_.c_str(), kLength, 2);
    file.store_block(changed(0).data(), 0);
    file.flush();
    EXPECT_EQ(on_disk(0), changed(0));
    EXPECT_TRUE(file.is_cached(0));

    file.store_block(changed(3).data(), 3);
    // Stored after the flush, block 3 reaches the disk only when the scope ends.
    EXPECT_EQ(on_disk(3), original(3));
  }
  EXPECT_EQ(on_disk(0), changed(0));
  EXPECT_EQ(on_disk(3), changed(3));
}

TEST_F(CachedBlockFileTest, DroppedBlocksLeaveTheCache) {
  {
    CachedBlockFile file(path_.c_str(), kLength, 2);
    file.store_block(changed(3).data(), 3);
    EXPECT_FALSE(file.drop_last_blocks(kBlocks + 1));
    EXPECT_TRUE(file.drop_last_blocks(1));
    // The new block gets index 3 again but goes to the file directly, past the cache. Had the
    // dropped copy kept its slot, the load would return 'D' bytes instead of 'J' and count no
    // fault, and the destructor would write 'D' over the new block.
    EXPECT_EQ(file.add_block(changed(9).data()), 3);
    EXPECT_EQ(load(file, 3), changed(9));
    EXPECT_EQ(file.page_faults(), 1);
  }
  EXPECT_EQ(on_disk(3), changed(9));
}

TEST_F(CachedBlockFileTest, SlotsTakeTheStoredBlockLength) {
  const std::string wide_path = dir_.path("wide");
  {
    BlockFile wide(wide_path.c_str(), 64);
    wide.add_block(std::string(64, 'w').data());
  }
  // The file already has blocks of 64 bytes, so the 8 asked for here gives way; slots of 8 bytes
  // could not hold one block.
  CachedBlockFile file(wide_path.c_str(), 8, 2);
  ASSERT_EQ(file.get_block_length(), 64);
  file.store_block(std::string(64, 'W').data(), 0);
  EXPECT_EQ(load(file, 0), std::string(64, 'W'));
}

TEST_F(CachedBlockFileTest, ResizeWritesBackAndKeepsPageFaults) {
  CachedBlockFile file(path_.c_str(), kLength, 2);
  file.store_block(changed(0).data(), 0);
  load(file, 1);
  file.resize(1);
  EXPECT_EQ(on_disk(0), changed(0));
  EXPECT_EQ(file.slot_count(), 1);
  EXPECT_EQ(file.next_slot(), 0);
  EXPECT_FALSE(file.is_cached(1));
  EXPECT_EQ(file.page_faults(), 1);
}

TEST_F(CachedBlockFileTest, NegativeSizeIsRefused) {
  EXPECT_EXIT(as_program([&] { CachedBlockFile(path_.c_str(), kLength, -1); }), ExitedWithCode(1),
              "^Cache size cannot be negative$");
  CachedBlockFile file(path_.c_str(), kLength, 1);
  EXPECT_EXIT(as_program([&] { file.resize(-1); }), ExitedWithCode(1),
              "^Cache size cannot be negative\n$");
}

struct IllegalRequest {
  const char* operation;
  int index;
  const char* printed;
};

void PrintTo(const IllegalRequest& request, std::ostream* os) {
  *os << request.operation << "(" << request.index << ")";
}

class CachedBlockFileIllegalIndexTest : public CachedBlockFileTest,
                                        public testing::WithParamInterface<IllegalRequest> {};

TEST_P(CachedBlockFileIllegalIndexTest, PrintsTheIndexAndEnds) {
  const IllegalRequest request = GetParam();
  CachedBlockFile file(path_.c_str(), kLength, 2);
  const std::string operation = request.operation;
  std::string block(kLength, '\0');
  const auto act = [&] {
    if (operation == "load_block") file.load_block(block.data(), request.index);
    if (operation == "store_block") file.store_block(block.data(), request.index);
    if (operation == "is_cached") file.is_cached(request.index);
  };
  // The index goes to standard output and only the newline to standard error, which EXPECT_EXIT
  // matches. The output is read back from a file because the process that wrote it has ended.
  EXPECT_EXIT(with_stdout_to(out_path_, act), ExitedWithCode(1), "^\n$");
  EXPECT_EQ(read_file(out_path_), request.printed);
}

// Names a case by operation and index, e.g. load_block_minus1.
std::string request_name(const testing::TestParamInfo<IllegalRequest>& info) {
  // Test names admit no minus sign, so -1 becomes "_minus1".
  const int index = info.param.index;
  return std::string(info.param.operation) + (index < 0 ? "_minus" : "_") +
         std::to_string(index < 0 ? -index : index);
}

// kBlocks, 4, is the first index past the end. The wording for load_block differs since it makes
// its own check, while the other two share check_index().
INSTANTIATE_TEST_SUITE_P(
    BothEnds, CachedBlockFileIllegalIndexTest,
    testing::Values(IllegalRequest{"load_block", -1, "The requested block -1 is illegal"},
                    IllegalRequest{"load_block", kBlocks, "The requested block 4 is illegal"},
                    IllegalRequest{"store_block", -1, "Requested block -1 is illegal."},
                    IllegalRequest{"store_block", kBlocks, "Requested block 4 is illegal."},
                    IllegalRequest{"is_cached", kBlocks, "Requested block 4 is illegal."}),
    request_name);

}  // namespace

}  // namespace stsketch
