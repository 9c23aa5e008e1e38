/*
 * Validates the effort word before it is used, recognises a server error that blames it, and words
 * two notices about it. Nothing is stored between calls: a setting goes in, and a checked word,
 * nothing or an EffortSettingError comes out.
 */
#include "app/reasoning_effort.h"

#include "text/display.h"
#include "text/unicode.h"

namespace app {

namespace {

constexpr long STATUS_BAD_REQUEST = 400;
constexpr std::string_view EFFORT_FIELD = "reasoning_effort";
// What servers say instead when the field itself goes unnamed (Ollama:
// "\"<model>\" does not support thinking").
constexpr std::string_view DOES_NOT_THINK = "does not support thinking";

}  // namespace

bool is_plausible_effort(std::string_view value) {
  // The limit is inclusive: 16 bytes pass, 17 do not.
  if (value.empty() || value.size() > MAX_REASONING_EFFORT_BYTES) return false;
  for (const char c : value)
    if (c < 'a' || c > 'z') return false;
  return true;
}

std::optional<std::string> checked_effort(const std::optional<ModelSetting>& setting) {
  if (!setting || text::trim(setting->value).empty()) return std::nullopt;
  // The value is tested untrimmed: spaces alone count as unset above, but " low" throws because a
  // space is outside a to z.
  if (!is_plausible_effort(setting->value)) throw EffortSettingError(*setting);
  return setting->value;
}

bool is_effort_refusal(const openai_api::ServiceError& error) {
  // The status is tested first, so an error with another status is not an effort refusal even if
  // its message names the field.
  if (error.failure() != openai_api::Failure::kStatus || error.status() != STATUS_BAD_REQUEST)
    return false;
  const std::string& message = error.service_message();
  return error.service_param() == EFFORT_FIELD || message.find(EFFORT_FIELD) != std::string::npos ||
         message.find(DOES_NOT_THINK) != std::string::npos;
}

std::string describe_effort(std::string_view effort) {
  return "お知らせ: " + std::string(REASONING_EFFORT_VARIABLE) +
         " の指定により、推論の度合い（reasoning_effort）に「" + std::string(effort) +
         "」を指定して問題の作成と採点を頼みます。";
}

std::string describe_only_reasoning(std::string_view model) {
  return "注意: モデル「" + text::without_key_like(model) +
         "」は考える過程（推論）だけを返し、答えを返しませんでした。推論をしないモデルを使うか、"
         "サーバーの出力トークンの上限を増やすか、" +
         REASONING_EFFORT_VARIABLE + "=none（または low）を設定してください。";
}

}  // namespace app
