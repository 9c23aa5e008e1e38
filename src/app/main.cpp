// Entry point: start-up (env file, API key, chat client), the banner, and the
// quiz loop. Every failure that ends the program is caught by
// app::run_and_report, reported in Japanese on standard error, and turned
// into the exit status.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apikey/input_key2.h"
#include "app/exit_status.h"
#include "app/failure_report.h"
#include "app/model_choice.h"
#include "app/quiz.h"
#include "app/reasoning_effort.h"
#include "app/top_level.h"
#include "dialogue/dialogue.h"
#include "openai_api/chat_client.h"
#include "openai_api/endpoint.h"
#include "openai_api/list_models.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "text/display.h"
#include "text/unicode.h"

namespace {

constexpr std::string_view CLOSE_PROMPT = "Enter キーを押すと閉じます。";

// Whether the environment the program was started with holds a setting
// (a model variable, the reasoning effort). Blanks there count as unset, and
// are cleared so that the env file's value is read in their place, as an
// empty variable's is.
bool set_in_environment(const char* variable) {
  const std::optional<std::string> value = platform::get_variable(variable);
  if (!value || value->empty()) return false;
  if (!text::trim(*value).empty()) return true;
  platform::set_variable(variable, "");
  return false;
}

// A setting as the program sees it once the env file is loaded, and
// whether it came from there: the environment's own value wins.
std::optional<app::ModelSetting> setting_of(const char* variable, bool set_before_loading) {
  std::optional<std::string> value = platform::get_variable(variable);
  if (!value) return std::nullopt;
  return app::ModelSetting{std::move(*value), !set_before_loading};
}

int run() {
  const bool question_model_in_environment = set_in_environment(app::QUESTION_MODEL_VARIABLE);
  const bool grading_model_in_environment = set_in_environment(app::GRADING_MODEL_VARIABLE);
  const bool effort_in_environment = set_in_environment(app::REASONING_EFFORT_VARIABLE);
  if (apikey::load_saved_settings())
    app::report(app::describe_readable_file(apikey::storage_paths().env_file));
  // Unusable settings stop us before the key is sent anywhere.
  const openai_api::ServiceAddress address = openai_api::service_address();
  std::optional<std::string> question_setting =
      app::checked_setting(app::Role::kQuestion,
                           setting_of(app::QUESTION_MODEL_VARIABLE, question_model_in_environment));
  std::optional<std::string> grading_setting = app::checked_setting(
      app::Role::kGrading, setting_of(app::GRADING_MODEL_VARIABLE, grading_model_in_environment));
  std::optional<std::string> effort =
      app::checked_effort(setting_of(app::REASONING_EFFORT_VARIABLE, effort_in_environment));

  // Said before anything travels there.
  if (address.beyond_this_machine)
    dialogue::print_error_line(text::displayable(app::describe_unencrypted_address(address)));

  apikey::AcceptedKey accepted = apikey::get_or_prompt_api_key();

  app::ModelChoice models(std::move(question_setting), std::move(grading_setting),
                          std::move(accepted.offered), openai_api::today_utc());
  for (const std::string& line : app::describe_choice(models))
    dialogue::print_error_line(text::displayable(line));
  if (effort) dialogue::print_error_line(app::describe_effort(*effort));
  const openai_api::ChatClient client(platform::get_variable(apikey::API_KEY_NAME),
                                      std::move(effort));

  app::print_banner();
  app::run_quiz_loop(client, models);
  platform::finish_output();
  return app::EXIT_DECLINED;
}

// After a failure in a console of its own (a double-click in Explorer), the
// window would close with the report still unread: keep it until Enter.
void keep_the_report_on_screen(int exit_status) {
  if (!app::should_wait_before_closing(exit_status, platform::console_process_count())) return;
  try {
    dialogue::print_line();
    dialogue::print_prompt(CLOSE_PROMPT);
  } catch (const platform::OutputError&) {
    return;  // nothing can be shown, so there is nothing to wait for
  }
  platform::wait_for_enter();
}

}  // namespace

int main() {
  platform::prepare_process();
  platform::install_interrupt_handlers();
  const int exit_status = app::run_and_report(run);
  keep_the_report_on_screen(exit_status);
  return exit_status;
}
