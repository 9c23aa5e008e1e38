#include "app/model_choice.h"

#include <algorithm>
#include <span>

#include "text/display.h"
#include "text/unicode.h"

namespace app {

namespace {

constexpr long STATUS_NOT_FOUND = 404;

std::string_view written_model(Role role) {
  return role == Role::kQuestion ? QUESTION_MODEL : GRADING_MODEL;
}

std::span<const std::string_view> successors(Role role) {
  return role == Role::kQuestion ? std::span<const std::string_view>(QUESTION_SUCCESSORS)
                                 : std::span<const std::string_view>(GRADING_SUCCESSORS);
}

// Characters no model identifier has: they would change how the value reads
// (quotes, escapes, spaces) or show as nothing.
bool is_forbidden(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c == '"' || c == '\'' || c == '`' || c == '\\') return true;
  return text::is_unicode_space(c) || text::is_line_break(c);
}

std::string quoted(std::string_view model) {
  return "「" + std::string(model) + "」";
}

}  // namespace

std::string_view role_name(Role role) {
  return role == Role::kQuestion ? "問題の作成" : "採点";
}

const char* model_variable(Role role) {
  return role == Role::kQuestion ? QUESTION_MODEL_VARIABLE : GRADING_MODEL_VARIABLE;
}

bool is_plausible_model_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_MODEL_ID_BYTES || text::valid_utf8(id) != id) return false;
  for (size_t pos = 0; pos < id.size();) {
    if (text::skip_invisible(id, pos) != pos) return false;
    if (is_forbidden(text::next_code_point(id, pos))) return false;
  }
  return true;
}

std::optional<std::string> checked_setting(Role role, const std::optional<ModelSetting>& setting) {
  if (!setting || text::trim(setting->value).empty()) return std::nullopt;
  if (!is_plausible_model_id(setting->value)) throw ModelSettingError(role, *setting);
  return setting->value;
}

ModelChoice::ModelChoice(std::optional<std::string> question_setting,
                         std::optional<std::string> grading_setting, openai_api::ModelList offered,
                         std::string today)
    : offered_(std::move(offered)), today_(std::move(today)) {
  const auto choose = [this](Role role, std::optional<std::string>& setting) -> Current {
    if (setting) return {std::move(*setting), ModelSource::kSetting};
    // Only a list that offers a successor and not the written model moves
    // away from it: a list that says nothing useful proves nothing.
    const std::optional<std::string> offered_model = next_offered(role);
    if (!offered_model || *offered_model == written_model(role))
      return {std::string(written_model(role)), ModelSource::kWritten};
    return {*offered_model, ModelSource::kSuccessor};
  };
  question_ = choose(Role::kQuestion, question_setting);
  grading_ = choose(Role::kGrading, grading_setting);
}

const std::string& ModelChoice::model(Role role) const {
  return current(role).model;
}

ModelSource ModelChoice::source(Role role) const {
  return current(role).source;
}

std::optional<std::string> ModelChoice::next_offered(Role role) const {
  const auto usable = [this](std::string_view model) {
    return !refused_.contains(std::string(model)) && openai_api::offers(offered_, model, today_);
  };
  if (usable(written_model(role))) return std::string(written_model(role));
  for (const std::string_view model : successors(role))
    if (usable(model)) return std::string(model);
  return std::nullopt;
}

bool ModelChoice::move_past_refused(Role role) {
  Current& now = current(role);
  refused_.insert(now.model);
  if (now.source == ModelSource::kSetting) return false;
  const std::optional<std::string> next = next_offered(role);
  if (!next) return false;
  now = {*next, *next == written_model(role) ? ModelSource::kWritten : ModelSource::kSuccessor};
  return true;
}

std::vector<std::string> ModelChoice::offered_ids(size_t count) const {
  std::vector<std::string> ids;
  for (const openai_api::ListedModel& listed : offered_.models) {
    if (ids.size() == count) break;
    if (openai_api::offers(offered_, listed.id, today_) &&
        std::find(ids.begin(), ids.end(), listed.id) == ids.end())
      ids.push_back(listed.id);
  }
  return ids;
}

ModelRefused ModelChoice::refusal(Role role, const openai_api::ServiceError& error) const {
  return ModelRefused(
      role, error, source(role) == ModelSource::kSetting,
      offered_.read ? std::optional(offered_ids(MODELS_NAMED_IN_REPORT)) : std::nullopt);
}

std::vector<std::string> describe_choice(const ModelChoice& models) {
  std::vector<std::string> lines;
  for (const Role role : {Role::kQuestion, Role::kGrading}) {
    const std::string& model = models.model(role);
    switch (models.source(role)) {
      case ModelSource::kWritten:
        break;
      case ModelSource::kSuccessor:
        lines.push_back("お知らせ: " + quoted(written_model(role)) + "の提供が終了したため、" +
                        std::string(role_name(role)) + "には" + quoted(model) + "を使います。");
        break;
      case ModelSource::kSetting:
        lines.push_back("お知らせ: " + std::string(role_name(role)) + "には、" +
                        model_variable(role) + " で指定された" + quoted(model) + "を使います。");
        break;
    }
  }
  return lines;
}

std::string describe_move(Role role, std::string_view refused, std::string_view now) {
  return "お知らせ: サービスが" + quoted(refused) + "は使えないと答えたため、" +
         std::string(role_name(role)) + "には" + quoted(now) + "を使います。";
}

bool is_model_refusal(const openai_api::ServiceError& error) {
  if (error.failure() != openai_api::Failure::kStatus || error.status() != STATUS_NOT_FOUND)
    return false;
  if (error.service_names(openai_api::MODEL_NOT_FOUND)) return true;
  return !error.model().empty() && error.service_message().find(error.model()) != std::string::npos;
}

}  // namespace app
