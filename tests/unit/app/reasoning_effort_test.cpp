/*
 * Checks the optional reasoning effort setting from the learner's value to the service's answer. A
 * value is first judged by its shape, then taken as unset, accepted or stopped with an exception,
 * and a later service error is sorted into a refusal of the effort or something else.
 */
#include "app/reasoning_effort.h"

#include <gtest/gtest.h>

namespace {

using app::ModelSetting;

TEST(ReasoningEffort, AcceptsAPlainLowerCaseWord) {
  // Only the form is checked, not a list of known words: 1 to 16 lower-case ASCII letters. This
  // lets a word pass that the program does not know.
  struct Case {
    std::string value;
    bool plausible;
  } cases[] = {
      {"none", true},
      {"minimal", true},
      {"low", true},
      {"xhigh", true},
      {"abcdefghijklmnop", true},  // 16 bytes
      {"", false},
      {"abcdefghijklmnopq", false},  // 17
      {"Low", false},
      {"low ", false},
      {"lo-w", false},
      {"low1", false},
      {"\"low\"", false},
      {"ｌｏｗ", false},
      {"sk-proj-x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::is_plausible_effort(c.value), c.plausible) << c.value;
}

TEST(ReasoningEffort, BlankIsUnsetAndAnythingElseStops) {
  EXPECT_EQ(app::checked_effort(std::nullopt), std::nullopt);
  EXPECT_EQ(app::checked_effort(ModelSetting{" \u3000", true}), std::nullopt);
  EXPECT_EQ(app::checked_effort(ModelSetting{"low", false}), "low");
  // A value with a stray space is not trimmed into a good one; only an entirely blank value is
  // forgiven.
  EXPECT_THROW(app::checked_effort(ModelSetting{" low", false}), app::EffortSettingError);
}

TEST(ReasoningEffort, ARefusalNamesTheFieldOrSaysTheModelDoesNotThink) {
  using openai_api::Failure;
  using openai_api::ServiceError;
  using openai_api::ServiceErrorBody;
  // Leaving param empty makes the message alone decide, as with servers that do not name the field
  // separately.
  auto status = [](long code, std::string message, std::string param = {}) {
    ServiceErrorBody said;
    said.message = std::move(message);
    said.param = std::move(param);
    return ServiceError(Failure::kStatus, "HTTP", code, said, "gpt-4");
  };
  EXPECT_TRUE(app::is_effort_refusal(status(400, "Unsupported parameter", "reasoning_effort")));
  EXPECT_TRUE(app::is_effort_refusal(
      status(400, "Unsupported parameter: 'reasoning_effort' is not supported with this model.")));
  EXPECT_TRUE(app::is_effort_refusal(status(400, "\"gemma3:4b\" does not support thinking")));
  EXPECT_FALSE(app::is_effort_refusal(status(400, "context length exceeded", "messages")));
  EXPECT_FALSE(app::is_effort_refusal(status(404, "reasoning_effort")));
  // The text names the field, but a timeout is no answer from the service, so it cannot be a
  // refusal. The 404 above fails likewise on its status.
  EXPECT_FALSE(app::is_effort_refusal(ServiceError(Failure::kTimeout, "reasoning_effort")));
}

}  // namespace
