/*
 * Checks the threaded scan of count_exact_answers against a plain line-by-line count, and checks
 * which fault it reports. Seeded generators build the queries and streams that mix ordinary with
 * unusual number forms; reference_answers feeds the same file through StreamReader into
 * ExactAnswers, and the two answer vectors must be equal. The fault tests put bad lines at known
 * line numbers and expect the earliest one to be reported, whatever the thread count.
 */
#include "workload/exact_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/stream_file.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"
#include "workload/query_workload.h"

namespace stsketch {

namespace {

// Valid ids are 0 to 149. At 64 bits a word this takes 3 words per query, the last one using 22
// bits, so a partly filled word is covered.
constexpr int kAirplanes = 150;

// 60 unit squares in a row; queries touching them at their edges.
RegionTable row_of_regions() {
  std::vector<float> bounds;
  for (int r = 0; r < 60; ++r) {
    const float b[4] = {static_cast<float>(r), r + 1.0f, 0.0f, 1.0f};
    bounds.insert(bounds.end(), b, b + 4);
  }
  return RegionTable(bounds);
}

// The 40 drawn queries span y 1 to 2 and so share just the line y = 1 with the regions: their
// answers hang on how shared edges are treated. std::mt19937 gives the same sequence for a seed on
// any platform, so a failure can be repeated.
std::vector<Query> some_queries() {
  std::vector<Query> queries;
  std::mt19937 random(5);
  for (int q = 0; q < 40; ++q) {
    const auto x = static_cast<float>(random() % 60);
    const auto length = static_cast<float>(random() % 8);
    const auto first = static_cast<float>(random() % 20);
    queries.push_back(
        {{x, x + length, 1.0f, 2.0f}, first, first + static_cast<float>(random() % 9), 0});
  }
  queries.push_back({{-5.0f, 100.0f, -5.0f, 5.0f}, 0.5f, 99.0f, 0});  // everything after 0
  queries.push_back({{200.0f, 300.0f, 0.0f, 1.0f}, 0.0f, 99.0f, 0});  // no region
  return queries;
}

// A stream of the lines format_stream_line writes, and among them lines only
// the general parser reads: extra blanks, tabs, '\r', '+' signs, long
// numbers, blank lines; numbers of seven to nine digits, "-0"; regions -1 and outside the table;
// not sorted; no final line break.
std::string mixed_stream() {
  std::mt19937 random(9);
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    const int t = static_cast<int>(random() % 22);
    // Gives -2 to 61 while the table holds 0 to 59: four of the 64 values name no region, and
    // their lines must not change an answer.
    const int region = static_cast<int>(random() % 64) - 2;
    const int airplane = static_cast<int>(random() % kAirplanes);
    switch (random() % 12) {
      case 0:
        text += "  " + std::to_string(t) + "\t" + std::to_string(region) + "  +" +
                std::to_string(airplane) + " 1 \r\n";
        break;
      case 1:
        text += "\n   \n";
        break;
      case 2:
        text += "000000000" + std::to_string(t) + " " + std::to_string(region) + " " +
                std::to_string(airplane) + " -2147483648\n";
        break;
      case 3:  // seven and eight digits
        text += std::to_string(t) + " 9999999 " + std::to_string(airplane) + " 123456789\n" +
                std::to_string(t) + " " + std::to_string(region) + " " + std::to_string(airplane) +
                " -1234567\n";
        break;
      case 4:
        text += "-0 " + std::to_string(region) + " 00" + std::to_string(airplane) + " -0\n";
        break;
      default:
        text += std::to_string(t) + " " + std::to_string(region) + " " + std::to_string(airplane) +
                " 1\n";
    }
  }
  // The last record ends with the data instead of a line break, and the scan must still count it.
  text += "3 4 5 6";
  return text;
}

// A sorted stream: runs of lines of one timestamp and region, among them
// lines of the run's key whose last fields only the general parser reads.
std::string sorted_runs() {
  std::mt19937 random(13);
  std::string text;
  for (int t = 0; t < 22; ++t) {
    for (int region = -2; region < 62; ++region) {
      const std::string key = std::to_string(t) + " " + std::to_string(region) + " ";
      for (int n = static_cast<int>(random() % 12); n > 0; --n) {
        const std::string airplane = std::to_string(random() % kAirplanes);
        switch (random() % 8) {
          case 0:
            text += key + "+" + airplane + " 1\n";
            break;
          case 1:
            text += key + airplane + "  123456789\r\n";
            break;
          case 2:
            text += key + "0000000" + airplane + " -7\n";
            break;
          default:
            text += key + airplane + " " + std::to_string(random() % 11) + "\n";
        }
      }
    }
  }
  return text;
}

// The answers of the line-by-line reference, through StreamReader.
std::vector<int> reference_answers(const std::string& path, const RegionTable& regions,
                                   const std::vector<Query>& queries) {
  ExactAnswers answers(regions, queries, kAirplanes);
  StreamReader reader(path);
  StreamRecord line;
  StreamReader::Status status;
  while ((status = reader.next(&line)) == StreamReader::Status::kRecord) answers.add(line);
  // A malformed line would also end the loop and leave reference counts that are too small, so the
  // loop must have stopped at the end of the file.
  EXPECT_EQ(status, StreamReader::Status::kEnd) << reader.message();
  std::vector<int> counts;
  for (std::size_t q = 0; q < queries.size(); ++q) counts.push_back(answers.answer(q));
  return counts;
}

// The last argument, a minimum piece of 1 byte, lets these short texts be split among many
// threads; under the default of 2^20 bytes they would not be split.
TEST(ExactScanTest, AnswersEqualTheLineByLineCountForAnyThreadCount) {
  ScratchDir dir;
  const RegionTable regions = row_of_regions();
  const std::vector<Query> queries = some_queries();
  for (const std::string& text : {mixed_stream(), sorted_runs(), std::string(), std::string("\n\n"),
                                  std::string("1 3 7 1")}) {
    dir.write("stream", text);
    const std::vector<int> expected = reference_answers(dir.path("stream"), regions, queries);
    for (const int threads : {1, 2, 3, 7, 64}) {
      EXPECT_EQ(count_exact_answers(dir.path("stream"), regions, queries, kAirplanes, threads, 1),
                expected)
          << threads << " threads, " << text.size() << " bytes";
    }
  }
}

TEST(ExactScanTest, FirstFaultInFileOrderForAnyThreadCount) {
  ScratchDir dir;
  const RegionTable regions = row_of_regions();
  const std::vector<Query> queries = some_queries();
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "1 2 3 4\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {lines + "1 2 3\n" + lines + "1 2 999 1\n", "stream:501: expected four integers"},
      {lines + "\n1 2 150 1\n" + lines + "x\n",
       "stream:502: airplane id 150 outside \\[0, 150\\)\n"},
      {lines + "1 2 -1 1\n", "stream:501: airplane id -1 outside \\[0, 150\\)\n"},
      {lines + "1 2 3 99999999999\n", "stream:501: expected four integers"},
  };
  for (const Case& c : cases) {
    dir.write("stream", c.text);
    for (const int threads : {1, 4}) {
      EXPECT_EXIT(as_program([&] {
                    stdout_to_stderr();
                    count_exact_answers(dir.path("stream"), regions, queries, kAirplanes, threads,
                                        1);
                  }),
                  testing::ExitedWithCode(1), c.message)
          << threads;
    }
  }
}

// A stop found by a worker thread reaches the caller as an exception, the
// same one for any thread count, and the caller's process goes on.
TEST(ExactScanTest, AWorkersStopReachesTheCaller) {
  ScratchDir dir;
  const RegionTable regions = row_of_regions();
  const std::vector<Query> queries = some_queries();
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "1 2 3 4\n";
  dir.write("stream", lines + lines + "1 2 x 4\n" + lines + "1 2 -1 1\n");
  for (const int threads : {1, 2, 4}) {
    // Stays empty when nothing is thrown; the find below then does not return 0, so a missing
    // exception fails the test too.
    std::string message;
    try {
      count_exact_answers(dir.path("stream"), regions, queries, kAirplanes, threads, 1);
    } catch (const Error& stop) {
      message = stop.message();
    }
    EXPECT_EQ(message.find(dir.path("stream") + ":1001: expected four integers"), 0u)
        << threads << ": " << message;
  }
}

}  // namespace

}  // namespace stsketch
