// One question of a quiz: a question composed by one model at the chosen
// level, the learner's answer, a grading by a second model, and the verdict
// read from the grading's first line. The text builders and the verdict are
// pure; the rest talks to the service and the console.
#pragma once

#include <string>
#include <string_view>

#include "app/model_choice.h"
#include "openai_api/chat_client.h"

namespace app {

inline constexpr std::string_view CORRECT_MARK = "--正--";

// The notice on standard error when the service declined to answer: its
// words as one short line, any key masked.
std::string describe_refusal(std::string_view refusal);

// The instruction for a level key; any key but "1", "2" and "3" gets "1"'s.
std::string_view level_instruction(std::string_view level_choice);

std::string build_grading_prompt(std::string_view question_text, std::string_view user_answer);

// True if and only if the grading's first non-blank line, trimmed, is the
// correct mark exactly.
bool read_verdict(std::string_view grading_text);

// Each asks the role's model of `models`. When the service answers that the
// model does not exist, the role moves on to the next one offered (said on
// standard error) and the request is made again; with none left, ModelRefused.
std::string ask_question(const openai_api::ChatClient& client, ModelChoice& models,
                         std::string_view level_choice);
std::string grade_answer(const openai_api::ChatClient& client, ModelChoice& models,
                         std::string_view question_text, std::string_view user_answer);

// Asks, shows, reads the answer, grades, shows; returns whether it was correct.
bool run_question(const openai_api::ChatClient& client, ModelChoice& models,
                  std::string_view level_choice);

}  // namespace app
