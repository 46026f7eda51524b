#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

// Every line of `text` through a reader with the given chunk and buffer, as
// "<line>|" for a line that ends with '\n' and "<line>$" for one that does
// not, then "!" when the reader stopped on a line too long.
std::string read_lines(const std::string& text, std::size_t chunk, LineReader::Buffer buffer) {
  const ScratchDir dir("line_reader");
  dir.write("text", text);
  LineReader reader(dir.path("text"), chunk, buffer);
  std::string seen;
  const char* begin;
  const char* end;
  long number = 0;
  while (reader.next_line(&begin, &end)) {
    EXPECT_EQ(reader.line_number(), ++number);
    seen += std::string(begin, end) + (reader.terminated() ? "|" : "$");
  }
  if (reader.too_long()) seen += "!";
  EXPECT_FALSE(reader.failed());
  return seen;
}

TEST(LineReader, LinesWhateverTheChunk) {
  struct Case {
    const char* text;
    const char* lines;
  };
  const Case cases[] = {
      {"", ""},
      {"\n", "|"},
      {"a\nbc\n", "a|bc|"},
      {"a\nbc", "a|bc$"},
      {"\n\nlonger line here\nx", "||longer line here|x$"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 7, 1 << 20}) {
      EXPECT_EQ(read_lines(c.text, chunk, LineReader::Buffer::kGrowing), c.lines)
          << c.text << " chunk " << chunk;
    }
    EXPECT_EQ(read_lines(c.text, 64, LineReader::Buffer::kFixed), c.lines) << c.text;
  }
}

TEST(LineReader, LinesOfAByteRange) {
  // Each line of the range as read_lines writes it, then the file offset
  // after it; "X" when the reader failed.
  struct Case {
    const char* text;
    std::int64_t offset;
    std::int64_t length;
    const char* lines;
  };
  const Case cases[] = {
      {"ab\ncd\nef\n", 0, 9, "ab|3cd|6ef|9"},
      {"ab\ncd\nef\n", 1, 4, "b|3cd$5"},  // starts and ends inside a line
      {"ab\ncd\nef\n", 3, 3, "cd|6"},     // exactly one line
      {"ab\ncd\nef\n", 3, 0, ""},         // empty
      {"ab\ncd\nef\n", 3, -2, ""},
      {"ab\ncd\nef", 6, 2, "ef$8"},  // the file's last line, without '\n'
      {"ab\ncd", 3, 5, "cd$5X"},     // the file ends before the range
      {"ab\n", 9, 1, "X"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {1, 2, 1 << 20}) {
      const ScratchDir dir("line_reader");
      dir.write("text", c.text);
      LineReader reader(dir.path("text"), c.offset, c.length, chunk);
      ASSERT_TRUE(reader.is_open());
      EXPECT_EQ(reader.offset(), c.offset);
      std::string seen;
      const char* begin;
      const char* end;
      while (reader.next_line(&begin, &end)) {
        seen += std::string(begin, end) + (reader.terminated() ? "|" : "$") +
                std::to_string(reader.offset());
      }
      if (reader.failed()) seen += "X";
      EXPECT_EQ(seen, c.lines) << c.text << " at " << c.offset << " chunk " << chunk;
    }
  }
}

TEST(LineReader, FixedBufferRefusesALongerLine) {
  // A buffer of 4 holds "abc\n" but not "abcd\n"; lines before it are read.
  EXPECT_EQ(read_lines("ab\nabc\nabcd\nx\n", 4, LineReader::Buffer::kFixed), "ab|abc|!");
  EXPECT_EQ(read_lines("abcd", 4, LineReader::Buffer::kFixed), "!");
}

TEST(LineReader, BlocksEndAfterTheCountedLine) {
  // Blocks of 2 lines that hold more than blanks; blank lines ride along with
  // the lines before the count is reached, and the rest of the file after the
  // last counted line is one more block.
  const std::string text = "1\n\n2\n \t\n3\n4\n\n5";
  for (std::size_t chunk : {1, 3, 1 << 20}) {
    const ScratchDir dir("line_reader");
    dir.write("text", text);
    LineReader reader(dir.path("text"), chunk);
    std::vector<std::string> blocks;
    std::vector<std::size_t> counts;
    std::vector<long> last_lines;
    const char* begin;
    const char* end;
    std::size_t counted;
    while (reader.next_lines(2, &begin, &end, &counted)) {
      blocks.emplace_back(begin, end);
      counts.push_back(counted);
      last_lines.push_back(reader.line_number());
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"1\n\n2\n", " \t\n3\n4\n", "\n5"})) << chunk;
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(last_lines, (std::vector<long>{3, 6, 8}));
  }
}

TEST(LineReader, BlankTailIsNoBlock) {
  const ScratchDir dir("line_reader");
  dir.write("text", "1\n \n\n");
  LineReader reader(dir.path("text"), 2);
  const char* begin;
  const char* end;
  std::size_t counted;
  ASSERT_TRUE(reader.next_lines(1, &begin, &end, &counted));
  EXPECT_EQ(std::string(begin, end), "1\n");
  EXPECT_FALSE(reader.next_lines(1, &begin, &end, &counted));
  EXPECT_EQ(counted, 0u);
}

TEST(LineReader, MissingFile) {
  LineReader reader("/nonexistent/stsketch/line_reader");
  EXPECT_FALSE(reader.is_open());
  const char* begin;
  const char* end;
  EXPECT_FALSE(reader.next_line(&begin, &end));
}

}  // namespace

}  // namespace stsketch
