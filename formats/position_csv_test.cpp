/*
 * Checks the positions CSV reader and its text parsers against fixed inputs with known results.
 * The first tests call the free parsers directly; the fixture's tests write a small file, open a
 * reader on it and compare the records, the status and the message that next() leaves. The last
 * test takes the whole-file reader as its yardstick: it cuts one file at line starts and requires
 * part readers, built from a parsed header and a line count, to give the same records, line
 * numbers and message.
 */
#include "formats/position_csv.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using Status = PositionCsvReader::Status;

// Seconds from Python's datetime.fromisoformat(...).timestamp().
TEST(PositionCsv, InstantsInEveryForm) {
  // Rounding goes down and not toward zero, so "-1.5" gives -2. A zone's offset is subtracted:
  // 12:30:05+02:00 is 1709296205 - 7200 = 1709289005, while 23:59:59-05:30 on 29 February moves
  // 19800 seconds on, into 1 March. The last two rows are the ends of the accepted years.
  const struct {
    const char* text;
    long long seconds;
  } cases[] = {
      {"0", 0},
      {"1709296205", 1709296205},
      {"+1709296205.75", 1709296205},
      {"-1.5", -2},
      {"-7", -7},
      {"1970-01-01", 0},
      {"2024-03-01", 1709251200},
      {"2024-03-01T12:30", 1709296200},
      {"2024-03-01T12:30:05", 1709296205},
      {"2024-03-01 12:30:05.999Z", 1709296205},
      {"2024-03-01t12:30:05,5z", 1709296205},
      {"2024-03-01T12:30:05+02:00", 1709289005},
      {"2024-03-01T12:30:05+0200", 1709289005},
      {"2024-03-01T12:30:05+02", 1709289005},
      {"2024-02-29T23:59:59-05:30", 1709270999},
      {"1969-12-31T23:59:59Z", -1},
      {"0001-01-01", -62135596800},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& c : cases) {
    // No row expects this start value, so a parser that returned true without storing a result
    // would fail the comparison.
    long long seconds = 12345;
    EXPECT_TRUE(parse_instant(c.text, &seconds)) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
  }
  // Near misses: "1." and ".5" lack digits on one side of the point, 2023 has no 29 February,
  // "T12" has no minutes, and "2024-03-01 " ends in a blank that the parser must not strip.
  for (const char* bad : {"", "-", "1.", ".5", "1e9", "12:30", "2023-02-29", "2024-13-01",
                          "2024-3-1", "2024-03-01T24:00", "2024-03-01T12", "2024-03-01T12:30Z+",
                          "2024-03-01T12:30:05+25:00", "0000-01-01", "2024-03-01 ", "now"}) {
    long long seconds;
    EXPECT_FALSE(parse_instant(bad, &seconds)) << bad;
  }
}

TEST(PositionCsv, ObjectIdsKeptOnlyAsPlainNonNegativeInts) {
  int value = -1;
  EXPECT_TRUE(parse_object_index("0", &value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(parse_object_index("2147483647", &value));
  EXPECT_EQ(value, 2147483647);
  // "2147483648" is one above the largest int, and " 4" shows that blanks are not trimmed at this
  // level.
  for (const char* name : {"", "-1", "+3", "2147483648", "3.0", "366123456a", "ship-7", " 4"}) {
    EXPECT_FALSE(parse_object_index(name, &value)) << name;
  }
}

TEST(PositionCsv, ColumnsOption) {
  PositionColumns columns;
  ASSERT_TRUE(parse_position_columns("mmsi, time ,lon,lat", &columns));
  EXPECT_EQ(columns.object, "mmsi");
  EXPECT_EQ(columns.time, "time");
  EXPECT_EQ(columns.x, "lon");
  EXPECT_EQ(columns.y, "lat");
  // Too few names, too many, an empty one among four, and no text at all.
  for (const char* bad : {"a,b,c", "a,b,c,d,e", "a,,c,d", ""}) {
    EXPECT_FALSE(parse_position_columns(bad, &columns)) << bad;
  }
}

class PositionCsvFileTest : public ::testing::Test {
 protected:
  // path_ is built from scratch_, and members are initialised in the order of declaration, so
  // scratch_ must stay first.
  ScratchDir scratch_{"position_csv"};
  const std::string path_{scratch_.path("positions.csv")};
};

// Columns in another order, quoted fields with commas and quotes, blanks
// around fields, blank lines and CRLF line ends.
TEST_F(PositionCsvFileTest, ReadsTheNamedColumns) {
  write_file(path_,
             "\n lat ,note,time,lon,mmsi,w\r\n"
             "46.5,\"a, \"\"b\"\"\",2024-03-01T00:00:10Z,7.25,\"ship, 1\",3\r\n"
             "\n"
             "-0.1 , , 1709251200 , +8 , 17 ,0\n");
  PositionColumns columns;
  ASSERT_TRUE(parse_position_columns("mmsi,time,lon,lat", &columns));
  columns.weight = "w";
  PositionCsvReader reader(path_, columns, TimeForm::kInstant);
  ASSERT_TRUE(reader.is_open());
  PositionRecord r;
  ASSERT_EQ(reader.next(&r), Status::kRecord) << reader.message();
  EXPECT_EQ(r.object, "ship, 1");
  EXPECT_EQ(r.time, 1709251210);
  EXPECT_EQ(r.x, 7.25f);
  EXPECT_EQ(r.y, 46.5f);
  EXPECT_EQ(r.weight, 3);
  ASSERT_EQ(reader.next(&r), Status::kRecord) << reader.message();
  EXPECT_EQ(r.object, "17");
  // The same column held an ISO-8601 text in the first record and holds epoch seconds here:
  // kInstant accepts either form in each field.
  EXPECT_EQ(r.time, 1709251200);
  EXPECT_EQ(r.x, 8.0f);
  // The float literal matters: -0.1 has no exact binary form, so a comparison with the double
  // would fail.
  EXPECT_EQ(r.y, -0.1f);
  // A weight of 0 in the file stays 0; the default of 1 is for files read without a weight column.
  EXPECT_EQ(r.weight, 0);
  EXPECT_EQ(reader.line_number(), 5);
  EXPECT_EQ(reader.next(&r), Status::kEnd);
}

TEST_F(PositionCsvFileTest, MalformedLinesNameFileAndLine) {
  const struct {
    const char* text;
    TimeForm time;
    const char* message;
  } cases[] = {
      {"", TimeForm::kInteger, ":0: no header line"},
      {"id,time,x,y\n", TimeForm::kInteger,
       ":1: no column 't' in the header; its columns: id, "
       "time, x, y"},
      {"id,t,x,y\n1,2,3\n", TimeForm::kInteger, ":2: expected at least 4 fields, got 3"},
      {"id,t,x,y\n,2,3,4\n", TimeForm::kInteger, ":2: the object id (column 'id') is empty"},
      {"id,t,x,y\n1,2,3,4\n1,-2,3,4\n", TimeForm::kInteger,
       ":3: the time '-2' is not an integer from 0 to 2147483647 (for ISO-8601"},
      {"id,t,x,y\n1,2024-03-01,3,4\n", TimeForm::kInteger, ":2: the time '2024-03-01' is not"},
      {"id,t,x,y\n1,yesterday,3,4\n", TimeForm::kInstant,
       ":2: the time 'yesterday' is neither epoch seconds nor an ISO-8601 date-time"},
      {"id,t,x,y\n1,2,nan,4\n", TimeForm::kInteger, ":2: a coordinate is not a finite number"},
      {"id,t,x,y\n1,2,3,1e39\n", TimeForm::kInteger, ":2: a coordinate is not a finite number"},
      {"id,t,x,y\n1,2,3,4 5\n", TimeForm::kInteger, ":2: a coordinate is not a finite number"},
      {"id,t,x,y\n\"1,2,3,4\n", TimeForm::kInteger, ":2: a quoted field is not closed"},
      {"id,t,x,y\n\"1\"2,2,3,4\n", TimeForm::kInteger, ":2: text after a quoted field"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.text);
    PositionCsvReader reader(path_, PositionColumns{}, c.time);
    PositionRecord r;
    Status status;
    while ((status = reader.next(&r)) == Status::kRecord) {
    }
    EXPECT_EQ(status, Status::kMalformed) << c.text;
    // rfind with position 0 matches only at the start, so this is a prefix test: a row may give
    // just the beginning of a long message.
    EXPECT_EQ(reader.message().rfind(path_ + c.message, 0), 0u)
        << c.text << " -> " << reader.message();
  }
  // The table above uses the default columns, which name no weight, so a bad weight needs a reader
  // of its own.
  PositionColumns weighted;
  weighted.weight = "w";
  write_file(path_, "id,t,x,y,w\n1,2,3,4,-1\n");
  PositionCsvReader reader(path_, weighted, TimeForm::kInteger);
  PositionRecord r;
  EXPECT_EQ(reader.next(&r), Status::kMalformed);
  EXPECT_EQ(reader.message(), path_ + ":2: the weight '-1' is not an integer from 0 to 2147483647");
}

// A part of the file after the header (cut at any line start) reads the
// records that the whole-file reader reads there, and names the file's lines
// once told how many lie before it.
TEST_F(PositionCsvFileTest, PartsReadAsTheWholeFileDoes) {
  const std::string text =
      "\n id , t ,x,y\n"
      "a,1,2,3\r\n"
      "\n"
      "\"b,c\",4,5,6\n"
      "a,7,8,9\n"
      "d,10,11,oops\n"
      "e,12,13,14";
  write_file(path_, text);
  auto read_all = [](PositionCsvReader& reader, std::string* seen) {
    PositionRecord r;
    Status status;
    while ((status = reader.next(&r)) == Status::kRecord) {
      *seen += r.object + "@" + std::to_string(reader.line_number()) + " ";
    }
    return status;
  };
  PositionCsvReader whole(path_, PositionColumns{}, TimeForm::kInteger);
  std::string expected;
  ASSERT_EQ(read_all(whole, &expected), Status::kMalformed);
  ASSERT_EQ(whole.message(), path_ + ":7: a coordinate is not a finite number: '11', 'oops'");

  PositionCsvReader header(path_, PositionColumns{}, TimeForm::kInteger);
  ASSERT_TRUE(header.read_header()) << header.message();
  EXPECT_EQ(header.line_number(), 2);
  const auto start = static_cast<std::size_t>(header.offset());
  ASSERT_EQ(start, text.find('a'));
  for (std::size_t cut = start; cut <= text.size(); ++cut) {
    // Keeps the cuts at line starts, plus the end of the text, which no line break precedes. The
    // first cut equals start and gives the first reader an empty range.
    if (cut != text.size() && text[cut - 1] != '\n') continue;
    PositionCsvReader first(header, start, cut - start, 2);
    std::string seen;
    Status status = read_all(first, &seen);
    if (status == Status::kEnd) {
      const long lines = first.line_number();
      PositionCsvReader second(header, cut, text.size() - cut, lines);
      status = read_all(second, &seen);
      ASSERT_EQ(status, Status::kMalformed) << cut;
      EXPECT_EQ(second.message(), whole.message()) << cut;
      // Reads with a count of 0 and learns the real one afterwards. Its records carry the wrong
      // line numbers until then, so they go to a separate string and not into seen.
      PositionCsvReader late(header, cut, text.size() - cut, 0);
      std::string ignored;
      read_all(late, &ignored);
      late.set_lines_before(lines);
      EXPECT_EQ(late.message(), whole.message()) << cut;
    } else {
      EXPECT_EQ(first.message(), whole.message()) << cut;
    }
    EXPECT_EQ(seen, expected) << cut;
  }
}

}  // namespace

}  // namespace stsketch
