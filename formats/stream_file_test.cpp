/*
 * Checks the line format from both sides: what the writer produces must equal printf's text and be
 * read back, and the quick readers must agree with parse_stream_line. That general parser serves
 * as the reference, so the quick ones are tested on hand-picked edge cases and on random lines
 * from fixed seeds, which repeat in each run. A quick reader may refuse a line, but it must then
 * leave its position unmoved.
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
  // Must stay declared before dir_, because members are initialized in declaration order and dir_
  // asks it for its root.
  ScratchDir scratch_{"stream_file"};
  const fs::path dir_{scratch_.root()};
};

TEST_F(StreamFileTest, RoundTripMatchesPrintf) {
  const std::string path = (dir_ / "s.st").string();
  std::mt19937 gen(3);
  std::vector<StreamRecord> records;
  std::string expected;
  // INT_MIN takes all 11 characters a field can have, and INT_MAX is the other end of the range.
  records.push_back({INT_MIN, INT_MAX, 0, -1});
  // A line has at least 8 bytes, so 300000 of them exceed 2.4 million bytes and the 1 MiB buffer
  // is flushed several times along the way. A record lost or doubled at a flush would show in the
  // comparison.
  for (int i = 0; i < 300000; ++i) {
    // Regions run from -1 to 19998, and the cast of the full 32-bit random number makes airplane
    // negative for about half of the records.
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
    // The last, partly filled buffer reaches the file in close, so the file must not be read
    // before it.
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
  const char* cases[] = {"1 2 3\n", "1 2 3 4 5\n", "1 2 x 4\n", "1 2 3 4.5\n",
                         "1 2 3 99999999999\n"};
  for (const char* bad : cases) {
    const fs::path path = dir_ / "bad.st";
    // The unnamed stream is destroyed at the end of this statement, which puts the text on disk
    // before the reader opens the file.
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
  ASSERT_EQ(reader.next(&r), StreamReader::Status::kRecord);
  // A weight of 8 shows that the second record came from the unterminated last line with its final
  // digit intact.
  EXPECT_EQ(r.weight, 8);
  EXPECT_EQ(reader.next(&r), StreamReader::Status::kEnd);
}

// The lines counted are those of the text, blank ones and a last one without
// its line break included, through the quick reading and the general one.
TEST(StreamLines, CountsEveryLineWhenAllAreRecordsOrBlank) {
  const std::string written = "1 2 3 4\n";
  std::string many;
  for (int i = 0; i < 20; ++i) many += written;
  struct Case {
    std::string text;
    long lines;
    std::size_t records;
  };
  // All texts but the last are shorter than 44 bytes and go to the general parser. The last has
  // 328 bytes, so it is read quickly up to its blank line, again after it, and generally once
  // fewer than 44 bytes remain. It holds 20 + 1 + 20 + 1 = 42 lines, of which 41 are records.
  const Case cases[] = {
      {"", 0, 0},
      {"1 2 3 4", 1, 1},
      {"1 2 3 4\n", 1, 1},
      {"\n\n  \n", 3, 0},
      {"1  2 3 4\n\n5 6 7 8", 3, 2},
      {many + "\n" + many + "9 9 9 9", 42, 41},
  };
  for (const Case& c : cases) {
    std::vector<StreamRecord> records;
    // No case expects -1, so a count that was not set would be noticed.
    long lines = -1;
    EXPECT_EQ(parse_stream_lines(c.text.data(), c.text.data() + c.text.size(), &records, &lines),
              -1)
        << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(records.size(), c.records) << c.text;
  }
}

}  // namespace

}  // namespace stsketch

namespace stsketch {

namespace {

// The quick reading of written lines accepts only lines that the general
// parser accepts, with the same values, and every line format_stream_line
// writes with numbers of up to nine digits.
TEST(WrittenStreamLine, AgreesWithTheGeneralParser) {
  std::mt19937 random(5);
  const std::string alphabet = "0123456789- \n+\tx";
  // These lie on the borders of the quick format: a negative zero, leading zeros, nine digits
  // against ten, a doubled blank, a carriage return, a missing or extra field and a sign without
  // digits.
  std::vector<std::string> lines = {
      "1 2 3 4\n",   "-0 -1 00 7\n", "999999999 1 2 3\n", "1000000000 1 2 3\n",  "1  2 3 4\n",
      "1 2 3 4\r\n", "1 2 3\n",      "1 2 3 4 5\n",       "-2147483648 0 0 0\n", "- 1 2 3\n"};
  for (int k = 0; k < 50000; ++k) {
    std::string line;
    // The alphabet has exactly 16 characters. One of them is '\n', so a random line may end early,
    // and the comparison below therefore looks for the first break.
    for (int n = static_cast<int>(random() % 16); n > 0; --n) line += alphabet[random() % 16];
    lines.push_back(line + "\n");
  }
  for (int k = 0; k < 2000; ++k) {
    char text[kMaxStreamLine];
    // Nine digits are the most the quick parser takes, while numbers of one or two digits without
    // a sign go through its word-at-a-time path.
    const int max = k % 2 ? 999999999 : 99;
    std::uniform_int_distribution<int> v(-max, max);
    lines.emplace_back(text,
                       format_stream_line(text, {v(random), v(random), v(random), v(random)}));
  }
  for (const std::string& line : lines) {
    // The zeros provide the kWrittenLineReach readable bytes that the quick parser requires, and a
    // zero byte is neither a digit nor a field's end.
    std::string padded = line + std::string(kWrittenLineReach, '\0');
    const char* p = padded.data();
    StreamRecord quick{};
    const bool read = parse_written_stream_line(&p, &quick);
    const std::size_t newline = line.find('\n');
    StreamRecord general{};
    const bool whole = parse_stream_line(line.data(), line.data() + newline, &general);
    if (read) {
      EXPECT_TRUE(whole) << line;
      EXPECT_EQ(p - padded.data(), static_cast<long>(newline + 1)) << line;
      EXPECT_EQ(quick.timestamp, general.timestamp) << line;
      EXPECT_EQ(quick.region, general.region) << line;
      EXPECT_EQ(quick.airplane, general.airplane) << line;
      EXPECT_EQ(quick.weight, general.weight) << line;
    } else {
      EXPECT_EQ(p, padded.data()) << line;
    }
  }
  // Every written line of numbers of at most nine digits is read quickly.
  char text[kMaxStreamLine];
  const std::string written(text, format_stream_line(text, {-123456789, 0, 987654321, -5}));
  std::string padded = written + std::string(kWrittenLineReach, '\0');
  const char* p = padded.data();
  StreamRecord r{};
  EXPECT_TRUE(parse_written_stream_line(&p, &r));
}

// Numbers of every length from one digit to ten in each field: the quick
// parser reads one to seven digits as a word and more digits one by one.
TEST(WrittenStreamLine, EveryLengthOfNumberAgreesWithTheGeneralParser) {
  // The lengths surround the change from seven digits, read as one word, to eight, read by the
  // loop. A minus sign also leads to the loop, since the word then starts with no digit.
  const std::string numbers[] = {"7",        "-7",         "12",        "1234567", "-1234567",
                                 "12345678", "-12345678",  "123456789", "-0",      "0000000",
                                 "00000000", "1234567890", "-123456789"};
  for (int field = 0; field < 4; ++field) {
    for (const std::string& number : numbers) {
      std::string line;
      for (int k = 0; k < 4; ++k) line += (k == field ? number : "5") + (k < 3 ? " " : "\n");
      std::string padded = line + std::string(kWrittenLineReach, '\0');
      const char* p = padded.data();
      StreamRecord quick{};
      StreamRecord general{};
      const bool whole = parse_stream_line(line.data(), line.data() + line.size() - 1, &general);
      // Ten characters are a sign and nine digits at most, so the length test admits -123456789.
      // The number 1234567890 is just as long and fits an int, but its tenth digit is beyond the
      // quick parser, hence its own exception.
      EXPECT_EQ(parse_written_stream_line(&p, &quick),
                number.size() <= 10 && whole && number != "1234567890")
          << line;
      if (p != padded.data()) {
        EXPECT_EQ(quick.timestamp, general.timestamp) << line;
        EXPECT_EQ(quick.region, general.region) << line;
        EXPECT_EQ(quick.airplane, general.airplane) << line;
        EXPECT_EQ(quick.weight, general.weight) << line;
      }
    }
  }
}

// A line read by its key's bytes holds what the general parser reads from it,
// and a line the key does not fit, or whose last two fields are not written
// as format_stream_line writes them, is left to the other parsers.
TEST(WrittenStreamKey, ReadsWhatTheGeneralParserReads) {
  std::mt19937 random(11);
  const std::string alphabet = "0123456789- \n+\tx";
  // The key lengths lie on both sides of the 16 bytes that are kept: "1234567 123456 " has 15,
  // while "12345678 1234567 " has 17 and the one after it 18.
  const std::string keyed[] = {"1 2 3 4\n",
                               "-0 7 3 4\n",
                               "12345678 1234567 3 4\n",
                               "123456789 1234567 3 4\n",
                               "100 9999 99999 10\n",
                               "1234567 123456 3 4\n"};
  for (const std::string& first : keyed) {
    std::string padded = first + std::string(kWrittenLineReach, '\0');
    const char* p = padded.data();
    StreamRecord taken{};
    // take relies on a line that the quick parser has accepted, because it searches for the two
    // blanks without an end to stop at.
    ASSERT_TRUE(parse_written_stream_line(&p, &taken)) << first;
    WrittenStreamKey key;
    key.take(padded.data(), taken);
    // Cuts after the second blank, so head holds the bytes that take keeps as the key.
    const std::string head = first.substr(0, first.find(' ', first.find(' ') + 1) + 1);
    std::string other_region = head;  // its last digit another
    // Flipping the lowest bit turns a digit into its neighbour, such as '2' into '3' or '9' into
    // '8', so the key differs in one byte and is still a number.
    other_region[head.size() - 2] ^= 1;
    std::vector<std::string> lines = {first,
                                      head + "0 0\n",
                                      head + "3  4\n",
                                      head + "+3 4\n",
                                      head + "3 4\r\n",
                                      head + "12345678 -1\n",
                                      head + "1234567890 1\n",
                                      "1 2 3 4\n",
                                      head.substr(1) + "3 4\n",
                                      other_region + "3 4\n"};
    // Random tails behind the right key put the strain on the last two fields alone.
    for (int k = 0; k < 3000; ++k) {
      std::string tail;
      for (int n = static_cast<int>(random() % 12); n > 0; --n) tail += alphabet[random() % 16];
      lines.push_back(head + tail + "\n");
    }
    for (const std::string& line : lines) {
      std::string text = line + std::string(kWrittenLineReach, '\0');
      const char* at = text.data();
      StreamRecord quick{};
      const bool read = key.read(&at, &quick);
      const std::size_t newline = line.find('\n');
      StreamRecord general{};
      const bool whole = parse_stream_line(line.data(), line.data() + newline, &general);
      if (head.size() > 16) {
        EXPECT_FALSE(read) << "a key of " << head.size() << " bytes is not kept";
      } else if (read) {
        EXPECT_TRUE(whole) << line;
        EXPECT_EQ(at - text.data(), static_cast<long>(newline + 1)) << line;
        EXPECT_EQ(quick.timestamp, general.timestamp) << line;
        EXPECT_EQ(quick.region, general.region) << line;
        EXPECT_EQ(quick.airplane, general.airplane) << line;
        EXPECT_EQ(quick.weight, general.weight) << line;
      } else {
        EXPECT_EQ(at, text.data()) << line;
        // What the key refuses, the quick parser refuses too, or the line
        // does not begin with the key.
        const char* again = text.data();
        StreamRecord other{};
        // rfind from position 0 can match at the start alone, which makes it a test for the
        // prefix.
        EXPECT_TRUE(line.rfind(head, 0) != 0 || !parse_written_stream_line(&again, &other)) << line;
      }
    }
  }
}

}  // namespace

}  // namespace stsketch
