// The tests' entry: GoogleTest's, with the library's fixed texts sent to
// standard output as the programs send them (base/text_sink.h), so that a test
// sees a stage's output where its user does.

#include <gtest/gtest.h>

#include "base/text_sink.h"

int main(int argc, char** argv) {
  stsketch::set_text_sink(&stsketch::standard_output_sink());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
