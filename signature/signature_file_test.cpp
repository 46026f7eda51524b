/*
 * Tests the file format from both sides against one literal byte image: the writer must produce
 * exactly those bytes and the reader must return their records, so a matching mistake in both
 * cannot pass. Prefixes of the image supply the damaged files. check_records is not called here,
 * so the reader is tested on framing alone. Cases that end the process run under EXPECT_EXIT, in a
 * child.
 */
#include "signature/signature_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

// Two records of 3-byte signatures, then the terminator.
const std::vector<unsigned char> kTwoRecords = {
    0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30,  // t 1, region 5
    0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x01,  // t 2, region -1
    0xFF, 0xFF, 0xFF, 0xFF};

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST(SignatureFileTest, WriterProducesTheRecordLayout) {
  ScratchDir dir;
  const std::string path = dir.path("sig");
  SignatureFileWriter writer(path, 3);
  ASSERT_TRUE(writer.is_open());
  const unsigned char first[3] = {0x10, 0x20, 0x30};
  const unsigned char second[3] = {0x80, 0x00, 0x01};
  writer.write(1, 5, first);
  writer.write(2, -1, second);
  // Compared only after finish(), because until then the records may still sit in the stdio
  // buffer.
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(read_file(path), std::string(kTwoRecords.begin(), kTwoRecords.end()));
}

TEST(SignatureFileTest, ReaderReturnsRecordsThenTheEnd) {
  ScratchDir dir;
  const std::string path = dir.path("sig");
  write_bytes(path, kTwoRecords);
  SignatureFileReader reader(path, 3);
  ASSERT_TRUE(reader.is_open());
  std::int32_t t;
  std::int32_t r;
  unsigned char packed[3];
  ASSERT_EQ(reader.next(&t, &r, packed), SignatureFileReader::Status::kRecord);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(r, 5);
  EXPECT_EQ(packed[2], 0x30);
  // Region -1 has the same four bytes as the terminator; only a value in the timestamp's place
  // ends the file.
  ASSERT_EQ(reader.next(&t, &r, packed), SignatureFileReader::Status::kRecord);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(packed[0], 0x80);
  EXPECT_EQ(reader.next(&t, &r, packed), SignatureFileReader::Status::kEnd);
}

TEST(SignatureFileTest, DamagedFilesAreReported) {
  struct Case {
    std::size_t keep;  // bytes of kTwoRecords kept
    int records;       // whole records read before the damage
    const char* reason;
  };
  // Records start at bytes 0 and 11 and the terminator at 22. Keeping 22 bytes removes just the
  // terminator; keeping 24 leaves half of it, which is reported as a cut timestamp because the
  // terminator is read as one.
  const Case cases[] = {
      {0, 0, "record 1 at byte 0: the file ends without its terminator -1"},
      {22, 2, "record 3 at byte 22: the file ends without its terminator -1"},
      {2, 0, "record 1 at byte 0: the file ends inside a timestamp (2 of 4 bytes)"},
      {6, 0, "record 1 at byte 0: the file ends inside a record of 11 bytes"},
      {20, 1, "record 2 at byte 11: the file ends inside a record of 11 bytes"},
      {24, 2, "record 3 at byte 22: the file ends inside a timestamp (2 of 4 bytes)"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.path("sig");
    write_bytes(path,
                std::vector<unsigned char>(kTwoRecords.begin(), kTwoRecords.begin() + c.keep));
    SignatureFileReader reader(path, 3);
    std::int32_t t;
    std::int32_t r;
    unsigned char packed[3];
    // The whole records before the cut must still be returned; they also advance the record number
    // and byte offset that the message is checked for.
    for (int i = 0; i < c.records; ++i) {
      ASSERT_EQ(reader.next(&t, &r, packed), SignatureFileReader::Status::kRecord) << c.keep;
    }
    EXPECT_EQ(reader.next(&t, &r, packed), SignatureFileReader::Status::kDamaged) << c.keep;
    EXPECT_EQ(reader.message(), path + ": " + c.reason);
  }
}

// A write that fails (here a full device) stops the run at once, naming the
// file and the reason.
void write_to_full_device() {
  SignatureFileWriter writer("/dev/full", 3);
  // Any code other than 1 fails the test, so a device that cannot be opened is not taken for the
  // expected write failure.
  if (!writer.is_open()) std::exit(3);
  const unsigned char packed[3] = {1, 2, 3};
  // 100000 records of 11 bytes make 1100000 bytes, more than the 1048576-byte buffer, so data
  // reaches the device, and the failure shows, inside this loop.
  for (int i = 0; i < 100000; ++i) writer.write(1, 1, packed);
  writer.finish();
}

TEST(SignatureFileTest, FailedWriteEndsTheRunNamingTheFile) {
  EXPECT_EXIT(as_program([&] { write_to_full_device(); }), testing::ExitedWithCode(1),
              "cannot write /dev/full: No space left on device\n");
}

TEST(SignatureFileTest, MissingFileIsNotOpen) {
  ScratchDir dir;
  EXPECT_FALSE(SignatureFileReader(dir.path("absent"), 3).is_open());
  // Opening for writing creates a file but not the directories above it.
  EXPECT_FALSE(SignatureFileWriter(dir.path("no/such/dir"), 3).is_open());
}

TEST(SignatureParametersDeathTest, RejectsUnusableSizes) {
  struct Case {
    int n;
    int bitlen;
    const char* message;
  };
  // Each row passes the checks that come before the one it is meant to fail: 0 and -8 are
  // multiples of 8, and the row with n = 0 has a valid bitlen.
  const Case cases[] = {
      {16, 20, "bitlen must be a multiple of 8\n"},
      {16, 0, "bitlen must be positive\n"},
      {16, -8, "bitlen must be positive\n"},
      {0, 24, "the number of bit vectors must be at least 1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(as_program([&] {
                  // EXPECT_EXIT matches its pattern against standard error only, so standard
                  // output is sent there first.
                  stdout_to_stderr();
                  check_signature_parameters(c.n, c.bitlen);
                }),
                testing::ExitedWithCode(1), c.message)
        << c.n << " " << c.bitlen;
  }
}

}  // namespace

}  // namespace stsketch
