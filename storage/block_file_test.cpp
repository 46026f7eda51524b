/*
 * Drives real block files through creation, adding, loading, storing, dropping and reopening, and
 * compares what the object reports with the raw bytes on disk. A fixture supplies paths in a
 * scratch directory, and the tests build their files there from patterned blocks whose contents
 * can be computed again for the comparison. Cases that must end the process run in a child process
 * under EXPECT_EXIT. The child works on the same files, so the parent can afterwards check what it
 * left behind. Illegal indices and damaged headers come from parameter tables, one test per row.
 */
#include "storage/block_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "base/coding.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using testing::ExitedWithCode;

// A block of `length` bytes that tells blocks apart: every byte derives from
// `seed` and its position.
std::string pattern_block(int length, int seed) {
  // Seed 1 at position 2 gives 31 + 14 = 45. The pattern has period 256 in both seed and position:
  // seeds 0 to 255 give different blocks because 31 is odd, and seed 256 repeats seed 0.
  std::string block(static_cast<size_t>(length), '\0');
  for (int i = 0; i < length; ++i) block[i] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
  return block;
}

// Takes the buffer size from the file, so it also fits a file reopened with another requested
// length. A false return from load_block is recorded as a failure but does not stop the test.
std::string loaded(BlockFile& file, int index) {
  std::string block(static_cast<size_t>(file.get_block_length()), '\0');
  EXPECT_TRUE(file.load_block(block.data(), index));
  return block;
}

// dir_ must stay declared before the two paths, whose initializers call it. Googletest builds a
// new fixture object for each test.
class BlockFileTest : public testing::Test {
 protected:
  ScratchDir dir_;
  const std::string path_ = dir_.path("blocks");
  const std::string out_path_ = dir_.path("stdout");
};

TEST_F(BlockFileTest, NewFileIsOneZeroedHeaderBlockAndReopensWithStoredLength) {
  testing::internal::CaptureStdout();
  { BlockFile file(path_.c_str(), 1024); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BlockFile Version 1.0\n");

  // The inner scope has closed the file by now, so these are the bytes that a later opening finds.
  const std::string bytes = read_file(path_);
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(int32_at(bytes, 0), 1024);
  EXPECT_EQ(int32_at(bytes, 4), 0);
  EXPECT_EQ(bytes.substr(8), std::string(1016, '\0'));

  // Length 0 would be refused for a new file, so opening with it succeeds only if the stored 1024
  // is used.
  BlockFile reopened(path_.c_str(), 0);
  EXPECT_EQ(reopened.get_block_length(), 1024);
  EXPECT_EQ(reopened.get_block_count(), 0);
}

TEST_F(BlockFileTest, CreatingRefusesBlocksShorterThanTheHeaderWords) {
  EXPECT_EXIT(as_program([&] { BlockFile(path_.c_str(), 7); }), ExitedWithCode(1),
              "^BlockFile::BlockFile: Blocks zu kurz\n$");
  // The child shares the file system with this process, so a file created before the refusal would
  // show up here.
  EXPECT_FALSE(file_exists(path_));

  {
    // 8 is the smallest legal length: the two header words fill the header block and the user
    // header area is empty. One block then makes a file of 4 + 4 + 8 = 16 bytes.
    BlockFile file(path_.c_str(), 8);
    EXPECT_EQ(file.add_block("abcdefgh"), 0);
    EXPECT_EQ(loaded(file, 0), "abcdefgh");
  }
  EXPECT_EQ(read_file(path_), coding::int32_bytes(8) + coding::int32_bytes(1) + "abcdefgh");
}

TEST_F(BlockFileTest, UncreatableFileIsReported) {
  const std::string missing_dir = dir_.path("no such dir/blocks");
  EXPECT_EXIT(as_program([&] { BlockFile(missing_dir.c_str(), 1024); }), ExitedWithCode(1),
              "^BlockFile::new_file: Schreibfehler$");
}

TEST_F(BlockFileTest, AddedBlocksAreCountedOnDiskAtOnce) {
  const int length = 64;
  BlockFile file(path_.c_str(), length);
  EXPECT_EQ(file.add_block(pattern_block(length, 1).data()), 0);
  EXPECT_EQ(file.add_block(pattern_block(length, 2).data()), 1);
  EXPECT_EQ(file.get_block_count(), 2);

  // The file is still open here, so the count and the blocks must reach the file without waiting
  // for the destructor.
  const std::string bytes = read_file(path_);
  ASSERT_EQ(bytes.size(), 3u * length);
  EXPECT_EQ(int32_at(bytes, 4), 2);
  EXPECT_EQ(bytes.substr(length, length), pattern_block(length, 1));
  EXPECT_EQ(bytes.substr(2 * length, length), pattern_block(length, 2));

  // Three more with one write: numbered after the others, counted once.
  const std::string three =
      pattern_block(length, 3) + pattern_block(length, 4) + pattern_block(length, 5);
  EXPECT_EQ(file.add_blocks(three.data(), 3), 2);
  EXPECT_EQ(file.get_block_count(), 5);
  const std::string after = read_file(path_);
  ASSERT_EQ(after.size(), 6u * length);
  EXPECT_EQ(int32_at(after, 4), 5);
  // Block 2 starts at (2 + 1) * 64 = 192, right behind the header and the first two blocks.
  EXPECT_EQ(after.substr(3 * length), three);
  EXPECT_EQ(loaded(file, 4), pattern_block(length, 5));
}

TEST_F(BlockFileTest, LoadsAndStoresInAnyOrder) {
  const int length = 32;
  BlockFile file(path_.c_str(), length);
  for (int i = 0; i < 4; ++i) file.add_block(pattern_block(length, i).data());

  EXPECT_EQ(loaded(file, 0), pattern_block(length, 0));
  EXPECT_EQ(loaded(file, 3), pattern_block(length, 3));
  EXPECT_EQ(loaded(file, 0), pattern_block(length, 0));

  EXPECT_TRUE(file.store_block(pattern_block(length, 9).data(), 2));
  EXPECT_EQ(loaded(file, 2), pattern_block(length, 9));
  // The explicit length is needed because a block is raw bytes: it may contain zeros and has no
  // terminator.
  EXPECT_EQ(std::string(file.block_data(2), length), pattern_block(length, 9));
  // The neighbours on both sides are checked to catch a store that runs over its block or lands at
  // a wrong offset.
  EXPECT_EQ(loaded(file, 1), pattern_block(length, 1));
  EXPECT_EQ(loaded(file, 3), pattern_block(length, 3));
  EXPECT_EQ(file.get_block_count(), 4);
  EXPECT_EQ(read_file(path_).size(), 5u * length);
}

// Past the first mapping the file is remapped; every block must still read
// back, the early ones rewritten after the growth included.
TEST_F(BlockFileTest, GrowingFileStaysReadableThroughRemapping) {
  const int length = 1024;
  const int blocks = 3000;
  BlockFile file(path_.c_str(), length);
  for (int i = 0; i < blocks; ++i) {
    // Loading each block straight after adding it catches a mapping that does not yet reach the
    // new end of the file.
    ASSERT_EQ(file.add_block(pattern_block(length, i).data()), i);
    ASSERT_EQ(loaded(file, i), pattern_block(length, i));
  }
  // Seed -1 starts with -31 & 0xFF = 225, while seed 0 starts with 0, so a lost store would be
  // noticed.
  file.store_block(pattern_block(length, -1).data(), 0);
  EXPECT_EQ(loaded(file, 0), pattern_block(length, -1));
  for (int i = 1; i < blocks; ++i) {
    ASSERT_EQ(std::string(file.block_data(i), length), pattern_block(length, i)) << "block " << i;
  }
}

TEST_F(BlockFileTest, UserHeaderIsTheAreaBehindTheHeaderWords) {
  const int length = 16;
  {
    BlockFile file(path_.c_str(), length);
    file.add_block(pattern_block(length, 5).data());
    file.store_user_header("userhead");
    // With L = 16 the area holds 16 - 8 = 8 bytes, exactly "userhead" without a terminator, hence
    // the length given to the string below.
    char header[8];
    file.load_user_header(header);
    EXPECT_EQ(std::string(header, 8), "userhead");
    EXPECT_EQ(loaded(file, 0), pattern_block(length, 5));
  }
  EXPECT_EQ(read_file(path_), coding::int32_bytes(length) + coding::int32_bytes(1) + "userhead" +
                                  pattern_block(length, 5));
}

TEST_F(BlockFileTest, DroppedBlocksAreOverwrittenInPlace) {
  const int length = 16;
  {
    BlockFile file(path_.c_str(), length);
    for (int i = 0; i < 3; ++i) file.add_block(pattern_block(length, i).data());

    EXPECT_FALSE(file.drop_last_blocks(4));
    EXPECT_EQ(file.get_block_count(), 3);
    EXPECT_EQ(int32_at(read_file(path_), 4), 3);

    EXPECT_TRUE(file.drop_last_blocks(1));
    EXPECT_EQ(file.get_block_count(), 2);
    EXPECT_EQ(int32_at(read_file(path_), 4), 2);
    // Still the header and three blocks, 64 bytes, although only two blocks are counted.
    EXPECT_EQ(read_file(path_).size(), 4u * length);

    EXPECT_EQ(file.add_block(pattern_block(length, 7).data()), 2);
    EXPECT_EQ(loaded(file, 2), pattern_block(length, 7));
  }
  const std::string bytes = read_file(path_);
  // The new block 2 went to offset 48 over the dropped one; appending at the end of the file would
  // have made 80 bytes.
  ASSERT_EQ(bytes.size(), 4u * length);
  EXPECT_EQ(int32_at(bytes, 4), 3);
  EXPECT_EQ(bytes.substr(3 * length), pattern_block(length, 7));
}

TEST_F(BlockFileTest, NegativeDropEndsWithAMessageAndChangesNothing) {
  {
    BlockFile file(path_.c_str(), 16);
    file.add_block(pattern_block(16, 0).data());
    EXPECT_EXIT(as_program([&] { file.drop_last_blocks(-1); }), ExitedWithCode(1),
                "^BlockFile::drop_last_blocks: cannot drop -1 blocks of .*/blocks\n$");
  }
  // The drop ran in the child on this same file, so a count it had changed on disk would be
  // visible here.
  EXPECT_EQ(int32_at(read_file(path_), 4), 1);
}

// One row of the illegal index table. The operation is compared with method names in the test body
// and also becomes part of the test name.
struct IllegalAccess {
  const char* operation;
  int index;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// IllegalAccess.
void PrintTo(const IllegalAccess& access, std::ostream* os) {
  *os << access.operation << "(" << access.index << ")";
}

// WithParamInterface adds the parameter without a second testing::Test base, which BlockFileTest
// already brings.
class BlockFileIllegalIndexTest : public BlockFileTest,
                                  public testing::WithParamInterface<IllegalAccess> {};

TEST_P(BlockFileIllegalIndexTest, PrintsTheIndexAndEnds) {
  const IllegalAccess access = GetParam();
  BlockFile file(path_.c_str(), 16);
  file.add_block(pattern_block(16, 0).data());
  file.add_block(pattern_block(16, 1).data());
  // A std::string makes the comparisons below compare characters, not pointers.
  const std::string operation = access.operation;
  std::vector<char> buffer(16);
  // EXPECT_EXIT matches stderr only, but the message goes to stdout, so the child sends stdout to
  // a file that the parent reads afterwards. The block file is opened before the redirection,
  // which keeps its version line out of that file.
  EXPECT_EXIT(with_stdout_to(out_path_,
                             [&] {
                               if (operation == "load_block")
                                 file.load_block(buffer.data(), access.index);
                               if (operation == "store_block")
                                 file.store_block(buffer.data(), access.index);
                               if (operation == "block_data") file.block_data(access.index);
                             }),
              ExitedWithCode(1), "^\n$");
  EXPECT_EQ(read_file(out_path_),
            "Requested block " + std::to_string(access.index) + " is illegal.");
}

// Names a case by operation and index, e.g. load_block_minus1.
std::string request_name(const testing::TestParamInfo<IllegalAccess>& info) {
  const int index = info.param.index;
  // Googletest does not allow a minus sign in a test name, so it is spelt out; index 2 gives
  // load_block_2.
  return std::string(info.param.operation) + (index < 0 ? "_minus" : "_") +
         std::to_string(index < 0 ? -index : index);
}

// The test adds two blocks, so 0 and 1 are legal and -1 and 2 lie just outside. Adding more blocks
// there would make 2 legal.
INSTANTIATE_TEST_SUITE_P(BothEnds, BlockFileIllegalIndexTest,
                         testing::Values(IllegalAccess{"load_block", -1},
                                         IllegalAccess{"load_block", 2},
                                         IllegalAccess{"store_block", -1},
                                         IllegalAccess{"store_block", 2},
                                         IllegalAccess{"block_data", 2}),
                         request_name);

// The name serves as file name and test name, and both it and the complaint are pasted into a
// regular expression, so special characters would need escaping. The bytes are a std::string
// because they contain zeros.
struct DamagedHeader {
  const char* name;
  std::string bytes;
  const char* complaint;
};

void PrintTo(const DamagedHeader& damaged, std::ostream* os) { *os << damaged.name; }

class BlockFileDamagedHeaderTest : public BlockFileTest,
                                   public testing::WithParamInterface<DamagedHeader> {};

TEST_P(BlockFileDamagedHeaderTest, IsReportedWithTheFileName) {
  const DamagedHeader& damaged = GetParam();
  const std::string path = dir_.path(damaged.name);
  write_file(path, damaged.bytes);
  // The requested 1024 is a legal length, so the refusal must come from the stored words.
  EXPECT_EXIT(as_program([&] { BlockFile(path.c_str(), 1024); }), ExitedWithCode(1),
              std::string("^BlockFile::BlockFile: damaged header in .*/") + damaged.name + ": " +
                  damaged.complaint + "\n$");
}

// In the last row 4 + 4 + 8 = 16 bytes are present, but two blocks and the header need 3 * 8 = 24.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BlockFileDamagedHeaderTest,
    testing::Values(
        DamagedHeader{"empty", "", "the file is too short for the header"},
        DamagedHeader{"five_bytes", coding::int32_bytes(16) + "x",
                      "the file is too short for the header"},
        DamagedHeader{"short_blocks", coding::int32_bytes(4) + coding::int32_bytes(0),
                      "block length 4 is below 8"},
        DamagedHeader{"negative_count", coding::int32_bytes(8) + coding::int32_bytes(-1),
                      "negative block count -1"},
        DamagedHeader{"truncated",
                      coding::int32_bytes(8) + coding::int32_bytes(2) + std::string(8, 'b'),
                      "16 bytes are too few for 2 blocks of 8 bytes and the header block"}),
    [](const testing::TestParamInfo<DamagedHeader>& info) { return std::string(info.param.name); });

// A write that the file system cuts short (here by a file size limit) ends
// the process with the block named, instead of leaving a half-written block
// counted.
TEST_F(BlockFileTest, IncompleteWriteIsReported) {
  const int length = 1024;
  const auto add_two_blocks_under_a_size_limit = [&] {
    // By default SIGXFSZ kills the process; ignored, it lets the write beyond the limit fail with
    // an error that can be reported.
    std::signal(SIGXFSZ, SIG_IGN);
    BlockFile file(path_.c_str(), length);
    // The limit is 2560 bytes: the header and block 0 fit in 2048, and block 1, from 2048 to 3072,
    // is cut in half.
    const rlim_t bytes = 2 * length + length / 2;
    const rlimit limit{bytes, bytes};
    // A lowered hard limit cannot normally be raised again, so this lambda is called only in the
    // child process.
    setrlimit(RLIMIT_FSIZE, &limit);
    file.add_block(pattern_block(length, 0).data());
    file.add_block(pattern_block(length, 1).data());
  };
  EXPECT_EXIT(as_program([&] { add_two_blocks_under_a_size_limit(); }), ExitedWithCode(1),
              "^BlockFile::add_block: cannot write block 1 of .*/blocks\n$");
  const std::string bytes = read_file(path_);
  EXPECT_EQ(int32_at(bytes, 4), 1);
  // Reopening works because a file may be longer than its counted blocks, so the cut-off rest of
  // block 1 is ignored.
  BlockFile file(path_.c_str(), 0);
  EXPECT_EQ(file.get_block_count(), 1);
}

}  // namespace

}  // namespace stsketch
