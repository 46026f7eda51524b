/*
 * Checks scratch_directory() by changing $TMPDIR in the test process itself and putting the
 * earlier value back at the end.
 */
#include "base/temporaries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace stsketch {

namespace {

// An empty $TMPDIR counts as unset: a scratch name must never start at "/".
TEST(ScratchDirectory, IsTmpdirWhenSetAndNotEmptyElseTmp) {
  const char* saved = std::getenv("TMPDIR");
  // Copied, because setenv() and unsetenv() may invalidate the pointer getenv() gave.
  const std::optional<std::string> old =
      saved == nullptr ? std::nullopt : std::optional<std::string>(saved);
  const struct {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/var/scratch dir", "/var/scratch dir"},
  };
  for (const auto& c : cases) {
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // EXPECT rather than ASSERT: a failed case still reaches the restoring code below.
    EXPECT_EQ(scratch_directory(), c.expected) << "TMPDIR=" << c.tmpdir.value_or("(unset)");
  }
  if (old) {
    setenv("TMPDIR", old->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace

}  // namespace stsketch
