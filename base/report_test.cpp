/*
 * Checks how a stop is built, shown and turned into an exit status, and how ordinary texts reach
 * the sink in force. Stops are caught as values to look at their fields, shown through report_stop
 * with the streams captured, or left to end a child process. The program's name and the failure
 * context belong to the whole process, so the tests that set them clear them again at their end.
 */
#include "base/report.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/text_sink.h"
#include "testing/output_capture.h"

namespace stsketch {

namespace {

// The stop that `body` throws.
template <typename Body>
Error stop_of(Body body) {
  try {
    body();
  } catch (const Error& stop) {
    return stop;
  }
  // ADD_FAILURE records the failure and goes on, so a value must still be returned; the fatal FAIL
  // cannot be used in a function that returns one.
  ADD_FAILURE() << "no stop";
  return Error("");
}

TEST(Report, EachRoutineThrowsItsTextForItsStream) {
  struct Case {
    const char* name;
    Error stop;
    const char* text;
    Error::Stream stream;
  };
  // The bodies run while this table is built, so each stop has been thrown and caught before the
  // loop starts.
  const Case cases[] = {
      {"error", stop_of([] { error("stage gave up\n", true); }), "stage gave up\n",
       Error::Stream::kStandardError},
      {"bail_out", stop_of([] { bail_out("\tcould not go on\n"); }), "\tcould not go on\n",
       Error::Stream::kStandardOutput},
      {"formatted_error", stop_of([] { formatted_error("block %d of %s\n", 7, "t.tree"); }),
       "block 7 of t.tree\n", Error::Stream::kStandardError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stop.text(), c.text) << c.name;
    EXPECT_EQ(c.stop.stream(), c.stream) << c.name;
    EXPECT_FALSE(c.stop.is_usage_error()) << c.name;
    EXPECT_EQ(c.stop.status(), 1) << c.name;
    // what() gives the text on one line, while text() keeps its tabs and line breaks.
    EXPECT_EQ(std::string(c.stop.what()), one_line(c.text)) << c.name;
  }
  const std::string name(5000, 'n');  // longer than any fixed buffer would take
  EXPECT_EQ(stop_of([&] { formatted_error("%s.\n", name.c_str()); }).text(), name + ".\n");
}

TEST(Report, MessageIsTheTextOnOneLine) {
  // The leading tab and the last line break go, the inner line break becomes a space, and the tab
  // after it stays.
  EXPECT_EQ(Error("\tread 3 regions\n\twarning: fewer\n").message(),
            "read 3 regions \twarning: fewer");
  EXPECT_EQ(Error("\n").message(), "");
  const Error usage("--n: must be positive", Error::Kind::kUsage);
  EXPECT_TRUE(usage.is_usage_error());
  EXPECT_EQ(usage.status(), 2);
}

TEST(Report, ErrorWithoutExitReturns) {
  ::testing::internal::CaptureStderr();
  // No line break is added to the warning, so a caller that wants one puts it into the text.
  error("only a warning", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "only a warning");
}

// What a program shows for a stop: the text on its stream, then the failure
// context's line on standard error.
TEST(Report, ReportStopShowsWhatTheProcessOnceShowedAtItsEnd) {
  struct Case {
    Error stop;
    const char* context;
    const char* out;
    const char* err;
    int status;
  };
  // Without a context only the text appears. With one, a failure on standard error gets a "failed"
  // line, and a failure on standard output is repeated, trimmed, on standard error. The usage
  // error has a context too but gets no extra line, and its status is 2.
  const Case cases[] = {
      {Error("gave up\n"), "", "", "gave up\n", 1},
      {Error("gave up\n"), "sort (in a.st)", "", "gave up\nstsketch sort (in a.st): failed\n", 1},
      {Error("\tno file \n", Error::Kind::kFailure, Error::Stream::kStandardOutput),
       "sort (in a.st)", "\tno file \n", "stsketch sort (in a.st): no file\n", 1},
      {Error("no file\n", Error::Kind::kFailure, Error::Stream::kStandardOutput), "", "no file\n",
       "", 1},
      {Error("stsketch: --n: bad\n", Error::Kind::kUsage), "sort (in a.st)", "",
       "stsketch: --n: bad\n", 2},
  };
  set_program_name("stsketch");
  for (const Case& c : cases) {
    set_failure_context(c.context);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = report_stop(c.stop);
    // report_stop flushes standard output only when it adds a context line, so the rest is pushed
    // out before the capture is read.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.stop.text();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.stop.text();
    EXPECT_EQ(status, c.status);
  }
  set_failure_context("");
  set_program_name("");
}

// Library code speaks as whichever program set its name, and as none before.
TEST(Report, TheProgramsNameComesFromTheProgram) {
  set_failure_context("sort (in a.st)");
  ::testing::internal::CaptureStderr();
  // Relies on no name being set at this point: the context line then starts with the context
  // itself.
  report_stop(Error("gave up\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "gave up\nsort (in a.st): failed\n");
  EXPECT_EQ(program_prefix(), "");
  EXPECT_EQ(program_prefix("estimate"), "estimate: ");
  EXPECT_EQ(program_command("sample --size 5"), "sample --size 5");
  // The name is looked up at each call, so the same calls now start with it.
  set_program_name("stsketch-mpi");
  ::testing::internal::CaptureStderr();
  report_stop(Error("gave up\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "gave up\nstsketch-mpi sort (in a.st): failed\n");
  EXPECT_EQ(program_prefix(), "stsketch-mpi: ");
  EXPECT_EQ(program_prefix("estimate"), "stsketch-mpi estimate: ");
  EXPECT_EQ(program_command("sample --size 5"), "stsketch-mpi sample --size 5");
  set_program_name("");
  set_failure_context("");
}

// As the program's top does it, and the process ends with the status.
TEST(Report, AStopAtTheTopEndsTheProcessWithItsStatus) {
  // EXPECT_EXIT runs the body in a child process and matches the pattern against the child's
  // standard error, so status and text are checked together.
  EXPECT_EXIT(as_program([] { error("stage gave up\n", true); }), ::testing::ExitedWithCode(1),
              "^stage gave up\n$");
  EXPECT_EXIT(as_program([] { throw Error("bad option\n", Error::Kind::kUsage); }),
              ::testing::ExitedWithCode(2), "^bad option\n$");
}

// Gathers the texts in memory and counts the flushes; both methods return true, which tells the
// caller that the output succeeded.
class CollectingSink final : public TextSink {
 public:
  bool write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  bool flush() override {
    ++flushes;
    return true;
  }
  std::string text;
  int flushes = 0;
};

TEST(TextSink, TextsGoToTheSinkInForceAndNowhereWithout) {
  CollectingSink sink;
  {
    // The sink is declared outside the block, so it outlives the scope that points to it and can
    // still be read afterwards.
    const ScopedTextSink scoped(&sink);
    say("read ");
    sayf("%d regions%s", 3, "\n");
    const std::string longer(1000, 'x');  // past sayf's fixed buffer
    sayf("%s\n", longer.c_str());
    say_flush();
    EXPECT_EQ(sink.text, "read 3 regions\n" + longer + "\n");
    EXPECT_EQ(sink.flushes, 1);
  }
  // The tests' main set standard output; the scope put it back.
  EXPECT_EQ(text_sink(), &standard_output_sink());
  // With a null sink the texts are dropped, and the calls still report success.
  const ScopedTextSink none(nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(say("nothing\n"));
  EXPECT_TRUE(sayf("%d\n", 1));
  EXPECT_TRUE(say_flush());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Text a damaged file puts into a message reaches the terminal as bytes it
// cannot act on; UTF-8, line breaks and tabs stay as they are.
TEST(Report, PrintableEscapesControlsAndBytesThatAreNotUtf8) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x9f"
  // directly before "e" would be read as one longer escape. The NUL is added as a counted string,
  // since a string built from a literal ends at the first NUL. The valid UTF-8 case has characters
  // of two, three and four bytes.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text: 1.5\tx\n", "plain text: 1.5\tx\n"},
      {"Stra\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       "Stra\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"cr\rdel\x7fnul" + std::string(1, '\0'), "cr\\x0ddel\\x7fnul\\x00"},
      {"\xff\xc3(\xed\xa0\x80\xc3", "\\xff\\xc3(\\xed\\xa0\\x80\\xc3"},  // lone, surrogate, cut
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
  // Only the control byte is escaped, and "[2J" stays as ordinary text. The pattern doubles its
  // backslashes once for the C++ literal and once for the regular expression.
  EXPECT_EXIT(as_program([] { error("bad \x1b[2J\n", true); }), ::testing::ExitedWithCode(1),
              "^bad \\\\x1b\\[2J\n$");
}

}  // namespace

}  // namespace stsketch
