#include "platform/file_time.h"

#include <gtest/gtest.h>

namespace {

// Known instants, as Windows stores them, so that a certificate that
// expired last week is read as expired.
TEST(FileTime, ReadsKnownInstants) {
  struct Case {
    const char* name;
    std::uint32_t high, low;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01", 0x019DB1DE, 0xD53E8000, 0},
      {"2000-01-01", 0x01BF53EB, 0x256D4000, 946'684'800},
      {"2024-02-29 12:34:56, a leap day", 0x01DA6B0B, 0xB36E1800, 1'709'210'096},
      {"2099-01-01, past 2038", 0x022E5291, 0xFE9D4000, 4'070'908'800},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::seconds_since_1970(c.high, c.low), c.seconds) << c.name;
}

}  // namespace
