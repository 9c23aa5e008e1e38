/*
 * Turns whatever ends the run into lines on standard error and an exit status. The inner try lets
 * a pending stop signal replace the failure in flight; the outer one then picks the report by
 * exception type. Reports that follow a waiting prompt go through report_after_prompt, the others
 * straight to report.
 */
#include "app/top_level.h"

#include <string>
#include <vector>

#include "apikey/input_key2.h"
#include "app/exit_status.h"
#include "app/failure_report.h"
#include "app/model_choice.h"
#include "app/reasoning_effort.h"
#include "dialogue/dialogue.h"
#include "openai_api/service_error.h"
#include "platform/errors.h"
#include "text/display.h"

namespace app {

namespace {

// The program may stop while a prompt waits on the same line: end that line first.
void report_after_prompt(const std::vector<std::string>& lines) {
  // The empty first entry becomes a bare line break that ends the prompt's line. For a stop
  // signal, which passes no lines, that break is all there is.
  std::vector<std::string> text = {""};
  text.insert(text.end(), lines.begin(), lines.end());
  report(text);
}

}  // namespace

void report(const std::vector<std::string>& lines) {
  std::string text;
  // Each line is made displayable before its break is added, and all are joined so that they reach
  // write_error as one piece.
  for (const std::string& line : lines) text += text::displayable(line) + "\n";
  if (!text.empty()) dialogue::write_error(text);
}

int run_and_report(const std::function<int()>& run, const std::function<void()>& throw_if_stopped) {
  try {
    try {
      return run();
    } catch (const platform::Interrupted&) {
      // Already a stop: passed on as it is, keeping its own signal number.
      throw;
    } catch (...) {
      // A stop signal that came while the program was failing (reading a
      // huge list for the report, say) is what the learner asked for last.
      throw_if_stopped();
      // Reached only if no stop was pending; rethrows the original exception with its type intact,
      // which the handlers below select on.
      throw;
    }
  } catch (const platform::Interrupted& e) {
    report_after_prompt({});
    // SIGINT, signal 2, gives EXIT_SIGNAL_BASE + 2.
    return app::EXIT_SIGNAL_BASE + e.signal_number();
  } catch (const platform::InputEnded&) {
    report_after_prompt(app::describe_input_ended());
    return app::EXIT_INPUT_ENDED;
  } catch (const platform::OutputError& e) {
    report(app::describe_output_error(e));
    return app::EXIT_FAILED;
  } catch (const openai_api::ServiceError& e) {
    report(app::describe_service_error(e, apikey::storage_paths().env_file));
    return app::EXIT_FAILED;
  } catch (const openai_api::SettingError&) {
    report(app::describe_setting_error());
    return app::EXIT_FAILED;
  } catch (const app::ModelSettingError& e) {
    report(app::describe_model_setting_error(e, apikey::storage_paths().env_file));
    return app::EXIT_FAILED;
  } catch (const app::ModelRefused& e) {
    report(app::describe_model_refused(e, apikey::storage_paths().env_file));
    return app::EXIT_FAILED;
  } catch (const apikey::ServiceKeyInTheClear& e) {
    report(app::describe_service_key_in_the_clear(e, apikey::storage_paths().env_file));
    return app::EXIT_FAILED;
  } catch (const app::EffortSettingError& e) {
    report(app::describe_effort_setting_error(e, apikey::storage_paths().env_file));
    return app::EXIT_FAILED;
  } catch (const app::EffortRefused& e) {
    report(app::describe_effort_refused(e, apikey::storage_paths().env_file));
    return app::EXIT_FAILED;
  } catch (const platform::FileError& e) {
    report(app::describe_file_error(e));
    return app::EXIT_FAILED;
  } catch (const std::exception& e) {
    // This handler must stay last: EffortSettingError and EffortRefused, for example, derive from
    // std::exception, and would lose their own reports if it came earlier.
    report({std::string("エラー: 予期しない問題が起きました（") + e.what() + "）。"});
    return app::EXIT_FAILED;
  }
}

}  // namespace app
