// When the program keeps its console open for Enter before it ends.
#include "app/exit_status.h"

#include <gtest/gtest.h>

namespace {

TEST(ClosingWait, OnlyAfterAFailureInAConsoleOfItsOwn) {
  struct Case {
    int exit_status;
    int console_processes;  // 0: pipes or a POSIX terminal; 1: a double-click; 2+: a shell
    bool waits;
  } cases[] = {
      {app::EXIT_FAILED, 1, true},           {app::EXIT_FAILED, 0, false},
      {app::EXIT_FAILED, 2, false},          {app::EXIT_FAILED, 3, false},
      {app::EXIT_DECLINED, 1, false},        {app::EXIT_INPUT_ENDED, 1, false},
      {app::EXIT_SIGNAL_BASE + 2, 1, false},  // Ctrl-C
      {app::EXIT_SIGNAL_BASE + 1, 1, false},  // the console closed
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::should_wait_before_closing(c.exit_status, c.console_processes), c.waits)
        << c.exit_status << " with " << c.console_processes << " on the console";
}

}  // namespace
