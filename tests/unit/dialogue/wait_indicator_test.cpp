/*
 * Checks the wording of a wait: seconds alone below 60, then minutes with seconds padded to two
 * digits, so 125 gives 2 and 05.
 */
#include "dialogue/wait_indicator.h"

#include <gtest/gtest.h>

namespace {

TEST(WaitIndicator, ShowsTheWaitsLengthInMinutesAndSeconds) {
  using std::chrono::seconds;
  EXPECT_EQ(dialogue::elapsed_text(seconds(5)), "5秒");
  EXPECT_EQ(dialogue::elapsed_text(seconds(59)), "59秒");
  EXPECT_EQ(dialogue::elapsed_text(seconds(60)), "1分00秒");
  EXPECT_EQ(dialogue::elapsed_text(seconds(125)), "2分05秒");
  EXPECT_EQ(dialogue::elapsed_text(seconds(600)), "10分00秒");
}

}  // namespace
