/*
 * Checks StreamWriter and StreamReader through files in a scratch directory. Output must equal
 * printf's byte for byte and read back to the same records, a malformed line must be named by its
 * number, and extra blanks, blank lines and a missing final break must do no harm.
 */
#include "formats/stream_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

class StreamFileTest : public ::testing::Test {
 protected:
  ScratchDir scratch_{"stream_file"};
  const fs::path dir_{scratch_.root()};
};

TEST_F(StreamFileTest, RoundTripMatchesPrintf) {
  const std::string path = (dir_ / "s.st").string();
  // The fixed seed gives the same records in each run.
  std::mt19937 gen(3);
  std::vector<StreamRecord> records;
  std::string expected;
  // INT_MIN is the longest number a field can hold, 11 characters.
  records.push_back({INT_MIN, INT_MAX, 0, -1});
  // So many lines come to several megabytes, more than the writer's buffer of 1 << 20 bytes, so
  // flushes between lines are tested as well.
  for (int i = 0; i < 300000; ++i) {
    records.push_back({static_cast<int>(gen() % 200), static_cast<int>(gen() % 20000) - 1,
                       static_cast<int>(gen()), static_cast<int>(gen() % 41)});
  }
  {
    StreamWriter writer(path);
    for (const StreamRecord& r : records) {
      writer.write(r);
      char line[64];
      std::snprintf(line, sizeof line, "%d %d %d %d\n", r.timestamp, r.region, r.airplane,
                    r.weight);
      expected += line;
    }
    // Puts the last, partly filled buffer into the file before it is read below.
    ASSERT_TRUE(writer.close());
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_EQ(text.str(), expected);

  StreamReader reader(path);
  StreamRecord r;
  for (const StreamRecord& want : records) {
    ASSERT_EQ(reader.next(&r), StreamReader::Status::kRecord);
    ASSERT_EQ(r.timestamp, want.timestamp);
    ASSERT_EQ(r.region, want.region);
    ASSERT_EQ(r.airplane, want.airplane);
    ASSERT_EQ(r.weight, want.weight);
  }
  EXPECT_EQ(reader.next(&r), StreamReader::Status::kEnd);
}

TEST_F(StreamFileTest, BadLinesNameTheLine) {
  // Too few fields, too many, a letter, a fraction, and a number beyond the range of int.
  const char* cases[] = {"1 2 3\n", "1 2 3 4 5\n", "1 2 x 4\n", "1 2 3 4.5\n",
                         "1 2 3 99999999999\n"};
  for (const char* bad : cases) {
    const fs::path path = dir_ / "bad.st";
    // The good line and the empty one put the bad line third: blank lines yield no record but
    // count in the numbering.
    std::ofstream(path, std::ios::binary) << "1 2 3 4\n\n" << bad;
    StreamReader reader(path.string());
    StreamRecord r;
    ASSERT_EQ(reader.next(&r), StreamReader::Status::kRecord);
    EXPECT_EQ(reader.next(&r), StreamReader::Status::kMalformed) << bad;
    EXPECT_NE(reader.message().find(path.string() + ":3:"), std::string::npos) << reader.message();
  }
}

TEST_F(StreamFileTest, BlankLinesAndMissingFinalBreak) {
  const fs::path path = dir_ / "ok.st";
  std::ofstream(path, std::ios::binary) << "  1  2 3\t4  \n\n\n5 6 7 8";
  StreamReader reader(path.string());
  StreamRecord r;
  ASSERT_EQ(reader.next(&r), StreamReader::Status::kRecord);
  // This call has to pass two empty lines before it reaches "5 6 7 8", which ends without a line
  // break.
  ASSERT_EQ(reader.next(&r), StreamReader::Status::kRecord);
  EXPECT_EQ(r.weight, 8);
  EXPECT_EQ(reader.next(&r), StreamReader::Status::kEnd);
}

}  // namespace

}  // namespace stsketch
