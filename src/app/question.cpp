#include "app/question.h"

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "app/reasoning_effort.h"
#include "dialogue/dialogue.h"
#include "dialogue/wait_indicator.h"
#include "openai_api/service_error.h"
#include "text/display.h"
#include "text/unicode.h"

namespace app {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> level_prompts = {{
    {"1",
     "初級レベルの中国語の問題を1問出してください。問題文は日本語で、選択肢は中国語(発音付きで)"
     "のみでお願いします。'你好'と'谢谢'"
     "は使用禁止。覚えている限りの同じ問題や似た問題は出さないでください。"},
    {"2",
     "中級レベルの中国語の問題を1問出してください。問題文は日本語で、選択肢は中国語(発音付きで)"
     "のみでお願いします。'你好'と'谢谢'"
     "は使用禁止。覚えている限りの同じ問題や似た問題は出さないでください。"},
    {"3",
     "上級レベルの中国語の問題を1問出してください。問題文は日本語で、選択肢は中国語(発音付きで)"
     "のみでお願いします。'你好'と'谢谢'"
     "は使用禁止。覚えている限りの同じ問題や似た問題は出さないでください。"},
}};

constexpr std::string_view QUESTION_SYSTEM_MESSAGE = "あなたは親切な教育アシスタントです。";
constexpr std::string_view GRADING_SYSTEM_MESSAGE = "あなたは親切な中国語教師です。";
constexpr std::string_view ANSWER_PROMPT = "あなたの答えを入力してください: ";
constexpr std::string_view GRADING_HEADING = "【採点結果】";
constexpr std::string_view COMPOSING_LABEL = "問題を作成しています…";
constexpr std::string_view GRADING_LABEL = "採点しています…";

// Whether the notice for a reply of reasoning alone was given in this run.
bool only_reasoning_said = false;

// One request under the wait indicator. A refusal of the model comes back
// instead of a reply, so that what follows is said once the indicator has gone.
std::variant<openai_api::ChatReply, openai_api::ServiceError> ask_once(
    const openai_api::ChatClient& client, Role role, std::string_view model,
    const std::vector<openai_api::ChatMessage>& messages, std::string_view label) {
  dialogue::WaitIndicator indicator{std::string(label)};
  try {
    return openai_api::create_chat_completion(client, model, messages,
                                              [&indicator] { indicator.tick(); });
  } catch (const openai_api::ServiceError& e) {
    if (const auto& effort = client.reasoning_effort(); effort && is_effort_refusal(e))
      throw EffortRefused(role, *effort, e);
    if (!is_model_refusal(e)) throw;
    return e;
  }
}

// A model that spent its whole reply thinking gave no text: the quiz goes on
// as for an empty reply, and the learner hears once what helps.
void note_only_reasoning(const openai_api::ChatReply& reply, std::string_view model) {
  if (!reply.only_reasoning || only_reasoning_said) return;
  only_reasoning_said = true;
  dialogue::print_error_line(text::displayable(describe_only_reasoning(model)));
}

// After the service refused the role's model: on to the next candidate, or
// the report when none is left.
void move_or_give_up(ModelChoice& models, Role role, const openai_api::ServiceError& refusal) {
  if (!models.move_past_refused(role, refusal)) throw models.refusal(role, refusal);
}

// A reply that declined to answer has no text to show: the learner would see
// a blank question with no reason, so the service's words go to standard
// error, after the indicator has gone.
std::string ask_with_indicator(const openai_api::ChatClient& client, ModelChoice& models, Role role,
                               std::string_view system_message, std::string user_message,
                               std::string_view label) {
  const std::vector<openai_api::ChatMessage> messages = {{"system", std::string(system_message)},
                                                         {"user", std::move(user_message)}};
  for (;;) {
    const std::string asked = models.model(role);
    if (const openai_api::ServiceError* earlier = models.earlier_refusal(role)) {
      // Refused for the other role already: its answer stands for this one.
      move_or_give_up(models, role, *earlier);
      dialogue::print_error_line(text::displayable(describe_move(role, asked, models.model(role))));
      continue;
    }
    auto answer = ask_once(client, role, asked, messages, label);
    if (auto* reply = std::get_if<openai_api::ChatReply>(&answer)) {
      if (!reply->refusal.empty())
        dialogue::print_error_line(text::displayable(describe_refusal(reply->refusal)));
      note_only_reasoning(*reply, asked);
      return std::move(reply->text);
    }
    const auto& error = std::get<openai_api::ServiceError>(answer);
    // Only the service's own word moves on: a local server's refusal means
    // the learner has a model to name, and the report says which are there.
    if (!error.service_names(openai_api::MODEL_NOT_FOUND)) throw models.refusal(role, error);
    move_or_give_up(models, role, error);
    dialogue::print_error_line(text::displayable(describe_move(role, asked, models.model(role))));
  }
}

}  // namespace

std::string describe_refusal(std::string_view refusal) {
  return "注意: サービスが回答を断りました。サービスからのメッセージ: " +
         openai_api::service_message_line(refusal);
}

std::string_view level_instruction(std::string_view level_choice) {
  for (const auto& [key, instruction] : level_prompts)
    if (key == level_choice) return instruction;
  return level_prompts[0].second;
}

std::string build_grading_prompt(std::string_view question_text, std::string_view user_answer) {
  const std::string indent = "    ";
  std::string grading_prompt = "\n";
  grading_prompt += indent + "以下は中国語の問題です。\n\n";
  grading_prompt += indent;
  grading_prompt += question_text;
  grading_prompt += "\n\n" + indent + "ユーザーの回答: ";
  grading_prompt += user_answer;
  grading_prompt += "\n\n" + indent +
                    "この回答が正しいかどうかを採点し、正しい時は、--正--、間違っている時は、--誤--"
                    "と表記してください。その理由を日本語で説明してください。\n";
  grading_prompt += indent;
  return grading_prompt;
}

bool read_verdict(std::string_view grading_text) {
  const std::vector<std::string> lines = text::split_lines(text::trim(grading_text));
  if (lines.empty()) return false;
  const std::string first_line = text::trim(lines.front());
  return first_line == CORRECT_MARK;
}

std::string ask_question(const openai_api::ChatClient& client, ModelChoice& models,
                         std::string_view level_choice) {
  return ask_with_indicator(client, models, Role::kQuestion, QUESTION_SYSTEM_MESSAGE,
                            std::string(level_instruction(level_choice)), COMPOSING_LABEL);
}

std::string grade_answer(const openai_api::ChatClient& client, ModelChoice& models,
                         std::string_view question_text, std::string_view user_answer) {
  return ask_with_indicator(client, models, Role::kGrading, GRADING_SYSTEM_MESSAGE,
                            build_grading_prompt(question_text, user_answer), GRADING_LABEL);
}

bool run_question(const openai_api::ChatClient& client, ModelChoice& models,
                  std::string_view level_choice) {
  const std::string question_text = ask_question(client, models, level_choice);
  dialogue::print_line(text::displayable(question_text));
  const std::string user_answer = dialogue::prompt_line(ANSWER_PROMPT);
  const std::string grading_text = grade_answer(client, models, question_text, user_answer);
  dialogue::print_line();
  dialogue::print_line(GRADING_HEADING);
  dialogue::print_line(text::displayable(grading_text));
  return read_verdict(grading_text);
}

}  // namespace app
