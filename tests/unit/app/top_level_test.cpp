// The top-level handler: each failure's exit status and report, and a stop
// signal that arrives while a failure is on its way out.
#include "app/top_level.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>

#include "app/exit_status.h"
#include "openai_api/service_error.h"
#include "platform/errors.h"

namespace {

// The two stop checks a test can hand to run_and_report. Returning means that no signal came;
// throwing Interrupted means that one did.
void no_signal() {}
void ctrl_c_arrived() {
  throw platform::Interrupted(SIGINT);
}

// Status and report are kept together because a signal has to change both.
struct Outcome {
  int status;
  std::string err;
};

Outcome handle(const std::function<int()>& run, const std::function<void()>& stop) {
  ::testing::internal::CaptureStderr();
  // Runs between the start and the end of the capture, so the text read afterwards is what this
  // call wrote.
  const int status = app::run_and_report(run, stop);
  return {status, ::testing::internal::GetCapturedStderr()};
}

// The same failure is run with and without a signal. This shows that the missing report is due to
// the signal and not to the failure.
TEST(TopLevel, ASignalDuringAFailureEndsWithTheSignalsStatusAndNoReport) {
  const auto failing = []() -> int {
    throw openai_api::ServiceError(openai_api::Failure::kTimeout, "timed out");
  };
  const Outcome reported = handle(failing, no_signal);
  EXPECT_EQ(reported.status, app::EXIT_FAILED);
  EXPECT_NE(reported.err.find("エラー: "), std::string::npos) << reported.err;

  const Outcome stopped = handle(failing, ctrl_c_arrived);
  // The status is the base plus the signal's number, so a calling shell can tell which signal
  // ended the run.
  EXPECT_EQ(stopped.status, app::EXIT_SIGNAL_BASE + SIGINT);
  EXPECT_EQ(stopped.err.find("エラー"), std::string::npos) << stopped.err;

  // An exception of a type outside the program's own must give way to the signal as well.
  const Outcome unexpected = handle([]() -> int { throw std::runtime_error("x"); }, ctrl_c_arrived);
  EXPECT_EQ(unexpected.status, app::EXIT_SIGNAL_BASE + SIGINT);
  EXPECT_EQ(unexpected.err.find("エラー"), std::string::npos) << unexpected.err;
}

TEST(TopLevel, ARunThatEndsWellIsLeftAlone) {
  // The stop check would throw, yet the run's own status comes back: a signal does not override a
  // run that returned normally.
  const Outcome declined = handle([] { return app::EXIT_DECLINED; }, ctrl_c_arrived);
  EXPECT_EQ(declined.status, app::EXIT_DECLINED);
  EXPECT_EQ(declined.err, "");
}

}  // namespace
