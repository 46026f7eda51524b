/*
 * Checks the id map's file format by writing maps, comparing the exact bytes and reading them
 * back, and by feeding the reader damaged files. Both tests work on one path in a scratch
 * directory supplied by the fixture. The damaged files are written as raw text, since the writer
 * would not produce them.
 */
#include "formats/id_map.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

class IdMapTest : public ::testing::Test {
 protected:
  // Declared before path_, whose initializer uses it; members are initialized in declaration
  // order.
  ScratchDir scratch_{"id_map"};
  const std::string path_{scratch_.path("regions.txt.ids.tsv")};
};

// Names from a GIS file may hold any byte: tabs, line breaks and backslashes
// are escaped and come back as they were.
TEST_F(IdMapTest, RoundTripWithEscapes) {
  IdMap map;
  // Covers each escaped character, an empty name, an empty source and a non-ASCII name, which must
  // pass through unescaped.
  map.entries = {{"17", "Bern"}, {"a\tb", "line\nbreak\r"}, {"back\\slash", ""}, {"", "Zürich"}};
  ASSERT_TRUE(write_id_map(path_, map));
  EXPECT_EQ(read_file(path_),
            "region\tsource\tname\n"
            "0\t17\tBern\n"
            "1\ta\\tb\tline\\nbreak\\r\n"
            "2\tback\\\\slash\t\n"
            "3\t\tZürich\n");
  IdMap back;
  std::string message;
  ASSERT_TRUE(read_id_map(path_, &back, &message)) << message;
  EXPECT_EQ(back.kind, "region");
  ASSERT_EQ(back.entries.size(), map.entries.size());
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].source, map.entries[i].source);
    EXPECT_EQ(back.entries[i].name, map.entries[i].name);
  }

  map.kind = "object";
  ASSERT_TRUE(write_id_map(path_, map));
  ASSERT_TRUE(read_id_map(path_, &back, &message)) << message;
  EXPECT_EQ(back.kind, "object");
}

TEST_F(IdMapTest, DamagedFilesNameTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", ":0: expected the header"},
      {"id\tsource\tname\n", ":1: expected the header"},
      {"region\tsource\tname\n0\ta\n", ":2: expected three tab-separated fields"},
      {"region\tsource\tname\n0\ta\tb\n2\tc\td\n", ":3: expected id 1"},
      {"region\tsource\tname\nx\ta\tb\n", ":2: expected id 0"},
      {"region\tsource\tname\n0\ta\\x\tb\n", ":2: a backslash that starts no escape"},
      {"region\tsource\tname\n0\ta\tb\\\n", ":2: a backslash that starts no escape"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.text);
    IdMap map;
    std::string message;
    EXPECT_FALSE(read_id_map(path_, &map, &message)) << c.text;
    // Compares just the start of the message, so the wording after the listed part may change.
    EXPECT_EQ(message.rfind(path_ + c.message, 0), 0u) << c.text << " -> " << message;
  }
}

}  // namespace

}  // namespace stsketch
