/*
 * Works out, for each role, an ordered list of models to try and keeps track of the one in use.
 * The constructor filters the offered list, then builds each role's candidates: a checked setting
 * stands alone, otherwise the written model, the table and the tier picks are matched against the
 * list. When a request is refused, the caller passes the error to move_past_refused, which records
 * it and advances that role. The record of refusals is shared by both roles, so a model refused
 * for one is skipped for the other. The functions at the end word the notices and decide which
 * service errors count as a refusal of the model.
 */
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
  // The explicit conversion gives both branches one type even if the two tables come to differ in
  // length.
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

std::span<const std::string_view> tiers(Role role) {
  return role == Role::kQuestion ? std::span<const std::string_view>(QUESTION_TIERS)
                                 : std::span<const std::string_view>(GRADING_TIERS);
}

constexpr std::string_view TIER_NAME_PREFIX = "gpt-";
// More digits than any version number: also keeps the value in range.
constexpr size_t MAX_VERSION_DIGITS = 6;

// A version number at the start of `text`, consumed.
bool read_number(std::string_view& text, unsigned long& number) {
  size_t digits = 0;
  number = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // A seventh digit fails the whole reading, so the value never exceeds 999999. `text` still
    // holds its digits then, and the caller has to give up on the id.
    if (digits == MAX_VERSION_DIGITS) return false;
    number = number * 10 + static_cast<unsigned long>(text[digits] - '0');
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

// The offered models of the tier-rule's shape, in the role's tier order,
// the highest version first within a tier (the list's order among equals).
std::vector<std::string> tier_picks(Role role, const openai_api::ModelList& offered_today) {
  struct Pick {
    size_t tier_rank;
    TierName name;
    // Points into offered_today, which must stay unchanged until the ids are copied out below.
    const std::string* id;
  };
  const std::span<const std::string_view> order = tiers(role);
  std::vector<Pick> picks;
  for (const openai_api::ListedModel& listed : offered_today.models) {
    const std::optional<TierName> name = read_tier_name(listed.id);
    if (!name) continue;
    // The rank is the tier's place in the role's order: "terra" gives 1 for questions and 0 for
    // grading.
    const size_t rank =
        static_cast<size_t>(std::find(order.begin(), order.end(), name->tier) - order.begin());
    picks.push_back({rank, *name, &listed.id});
  }
  // Tier outweighs version: for questions, gpt-6.2-sol comes before gpt-6-sol, and both before
  // gpt-7-terra.
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
    if (a.tier_rank != b.tier_rank) return a.tier_rank < b.tier_rank;
    if (a.name.major != b.name.major) return a.name.major > b.name.major;
    return a.name.minor > b.name.minor;
  });
  std::vector<std::string> ids;
  for (const Pick& pick : picks) ids.push_back(*pick.id);
  return ids;
}

// A name as the notices show it: a key pasted into a model variable is
// masked like every other line masks one.
std::string quoted(std::string_view model) {
  return "「" + text::without_key_like(model) + "」";
}

}  // namespace

std::string_view role_name(Role role) {
  return role == Role::kQuestion ? "問題の作成" : "採点";
}

const char* model_variable(Role role) {
  return role == Role::kQuestion ? QUESTION_MODEL_VARIABLE : GRADING_MODEL_VARIABLE;
}

bool is_plausible_model_id(std::string_view id) {
  // The limit counts bytes, not characters. Malformed UTF-8 is turned away here, before the loop
  // decodes code points.
  if (id.empty() || id.size() > MAX_MODEL_ID_BYTES || text::valid_utf8(id) != id) return false;
  // The loop has no step of its own: next_code_point moves `pos` forward.
  for (size_t pos = 0; pos < id.size();) {
    if (text::skip_invisible(id, pos) != pos) return false;
    if (is_forbidden(text::next_code_point(id, pos))) return false;
  }
  return true;
}

// Blanks around a name are not trimmed away: a value of blanks alone counts as unset, but "gpt-4"
// with a space after it throws, because a space is forbidden in an id.
std::optional<std::string> checked_setting(Role role, const std::optional<ModelSetting>& setting) {
  if (!setting || text::trim(setting->value).empty()) return std::nullopt;
  if (!is_plausible_model_id(setting->value)) throw ModelSettingError(role, *setting);
  return setting->value;
}

std::optional<TierName> read_tier_name(std::string_view id) {
  if (!id.starts_with(TIER_NAME_PREFIX)) return std::nullopt;
  std::string_view rest = id.substr(TIER_NAME_PREFIX.size());
  TierName name;
  if (!read_number(rest, name.major)) return std::nullopt;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    // A dot must be followed by digits, so "gpt-6.-sol" is not read; without a dot the minor
    // version stays 0.
    if (!read_number(rest, name.minor)) return std::nullopt;
  }
  if (!rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  // The whole remainder has to equal a tier. `tier` is taken from the constant table rather than
  // from `id`, so the result stays valid after `id` is gone. Both roles' orders hold the same
  // three names, so one table serves for both.
  for (const std::string_view tier : QUESTION_TIERS)
    if (rest == tier) name.tier = tier;
  if (name.tier.empty()) return std::nullopt;
  return name;
}

// For questions, a list holding gpt-7-sol, gpt-4o and gpt-4.1 gives gpt-4.1, gpt-4o, gpt-7-sol:
// table order first, then tier picks. The result is never empty, which choose and model rely on.
std::vector<std::string> model_candidates(Role role, const openai_api::ModelList& offered_today) {
  std::vector<std::string> table = {std::string(written_model(role))};
  for (const std::string_view model : successors(role)) table.emplace_back(model);
  const auto listed = [&offered_today](std::string_view model) {
    return std::any_of(offered_today.models.begin(), offered_today.models.end(),
                       [model](const openai_api::ListedModel& m) { return m.id == model; });
  };
  std::vector<std::string> candidates;
  for (const std::string& model : table)
    if (listed(model)) candidates.push_back(model);
  // Some table entries, such as gpt-5.6-sol, also have the tier shape and would otherwise appear
  // twice.
  for (std::string& model : tier_picks(role, offered_today))
    if (std::find(candidates.begin(), candidates.end(), model) == candidates.end())
      candidates.push_back(std::move(model));
  // No evidence either way: the models as written, then the table, each
  // only once the service has refused the one before.
  if (candidates.empty()) return table;
  return candidates;
}

// choose reads offered_, so offered_ must stay declared before question_ and grading_ in the
// class: members are initialised in declaration order.
ModelChoice::ModelChoice(std::optional<std::string> question_setting,
                         std::optional<std::string> grading_setting, openai_api::ModelList offered,
                         std::string today)
    : offered_(openai_api::offered_on(std::move(offered), today)),
      question_(choose(Role::kQuestion, std::move(question_setting))),
      grading_(choose(Role::kGrading, std::move(grading_setting))) {}

ModelChoice::Current ModelChoice::choose(Role role, std::optional<std::string> setting) const {
  if (setting) return {{std::move(*setting)}, 0, ModelSource::kSetting};
  Current chosen{model_candidates(role, offered_), 0, ModelSource::kWritten};
  if (chosen.candidates.front() != written_model(role)) chosen.source = ModelSource::kSuccessor;
  return chosen;
}

const std::string& ModelChoice::model(Role role) const {
  const Current& now = current(role);
  return now.candidates[now.index];
}

ModelSource ModelChoice::source(Role role) const {
  return current(role).source;
}

// The refusal is recorded first, even for a setting, so the other role can find it. emplace keeps
// an existing entry, so passing back the error from earlier_refusal is harmless. On false the
// index is unchanged and model(role) still names the refused model.
bool ModelChoice::move_past_refused(Role role, const openai_api::ServiceError& error) {
  refused_.emplace(model(role), error);
  Current& now = current(role);
  if (now.source == ModelSource::kSetting) return false;
  // With the full table as candidates, grading at gpt-4o-mini (index 3) finds gpt-6-luna (index 4)
  // already refused for questions, reaches 5, the size, and has nothing left.
  size_t next = now.index + 1;
  while (next < now.candidates.size() && refused_.contains(now.candidates[next])) ++next;
  if (next == now.candidates.size()) return false;
  now.index = next;
  now.source = model(role) == written_model(role) ? ModelSource::kWritten : ModelSource::kSuccessor;
  return true;
}

// Looked up by model name, not by role. The pointer stays valid as further refusals are added,
// since map entries do not move and none is erased.
const openai_api::ServiceError* ModelChoice::earlier_refusal(Role role) const {
  const auto found = refused_.find(model(role));
  return found == refused_.end() ? nullptr : &found->second;
}

std::vector<std::string> ModelChoice::offered_ids(size_t count) const {
  std::vector<std::string> ids;
  for (const openai_api::ListedModel& listed : offered_.models) {
    if (ids.size() == count) break;
    if (is_plausible_model_id(listed.id) && !refused_.contains(listed.id)) ids.push_back(listed.id);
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
        // An unread list leaves the written model in front, so at start-up this line appears only
        // when the list offers some candidate but not the written one.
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

// The caller must copy the refused name before moving on, since model(role) names the new one
// afterwards.
std::string describe_move(Role role, std::string_view refused, std::string_view now) {
  return "お知らせ: サービスが" + quoted(refused) + "は使えないと答えたため、" +
         std::string(role_name(role)) + "には" + quoted(now) + "を使います。";
}

bool is_model_refusal(const openai_api::ServiceError& error) {
  if (error.failure() != openai_api::Failure::kStatus || error.status() != STATUS_NOT_FOUND)
    return false;
  if (error.service_names(openai_api::MODEL_NOT_FOUND)) return true;
  // An empty name would be found in any message and turn every 404 into a model refusal, hence the
  // first test. A match by message alone ends the run in ask_with_indicator instead of moving to
  // another candidate.
  return !error.model().empty() && error.service_message().find(error.model()) != std::string::npos;
}

}  // namespace app
