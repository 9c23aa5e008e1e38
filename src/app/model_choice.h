// Which model composes the questions and which grades them. A learner's
// setting wins; otherwise the model the program was written for, while the
// service offers it (or the list says nothing useful); otherwise the first
// successor the service offers, from the table below or, past it, by the
// service's naming of its tiers. When the service answers that a model the
// program chose does not exist, that role moves on to the next candidate; no
// refused model is asked again in the run. Pure: nothing here does I/O, and
// nothing costs more than O(n log n) in the list's n entries.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "openai_api/list_models.h"
#include "openai_api/service_error.h"

namespace app {

enum class Role { kQuestion, kGrading };

// The models the program was written for. The service shut both down on
// 2026-10-23; they stay first wherever a service still offers them.
inline constexpr std::string_view QUESTION_MODEL = "gpt-4";
inline constexpr std::string_view GRADING_MODEL = "gpt-3.5-turbo";

// What takes their place, first offered first. Each entry must take the
// request as the program sends it (only "model" and "messages"): no preview,
// audio, search, realtime or dated snapshot. Add a line whenever the service
// renames its models.
inline constexpr std::array<std::string_view, 4> QUESTION_SUCCESSORS = {
    // The deprecations page's replacement for gpt-4 at its shutdown on
    // 2026-10-23 (entry "2026-04-22: Legacy GPT model snapshots", as of
    // 2026-10-15).
    "gpt-5.6-sol",
    // Offered to keys without the above; shutdown announced for 2027-01-14.
    "gpt-4.1",
    "gpt-4o",
    // Named on 2026-10-14 as the replacement for gpt-4.1 and gpt-4o. Some
    // third-party copies of that table name gpt-6.1-sol for these two and
    // gpt-6-luna for the mini models; the deprecations page names gpt-6-luna
    // for all four.
    "gpt-6-luna",
};
inline constexpr std::array<std::string_view, 4> GRADING_SUCCESSORS = {
    // The deprecations page's replacement for gpt-3.5-turbo at its shutdown
    // on 2026-10-23 (same entry, as of 2026-10-15).
    "gpt-5.6-terra",
    // Offered to keys without the above; shutdown announced for 2027-01-14.
    "gpt-4.1-mini",
    "gpt-4o-mini",
    // Named on 2026-10-14 as the replacement for gpt-4.1-mini and
    // gpt-4o-mini (see above).
    "gpt-6-luna",
};

// Past the table: the service's own naming, "gpt-<generation>-<tier>", in
// use since its announcement of 2026-06-26 ("generation number first,
// capability tier second"; each tier can be upgraded on its own, and a
// future "gpt-5.8-sol" is still the Sol tier, as reported that day). The
// gpt-5 family's replacements of 2026-12-11 were named that way
// (gpt-6.2-sol, gpt-6.1-terra, gpt-6-luna, in third-party copies of the
// deprecations page). So once every entry above is gone, each role takes
// the newest offered model of its tier order: questions need the strongest
// reasoning (Sol, then Terra, then Luna); grading the balanced everyday
// tier (Terra, then Luna, then Sol). Only the exact shape counts: a dated
// snapshot, a preview or an audio model may not take the request as sent.
inline constexpr std::array<std::string_view, 3> QUESTION_TIERS = {"sol", "terra", "luna"};
inline constexpr std::array<std::string_view, 3> GRADING_TIERS = {"terra", "luna", "sol"};

// "gpt-7-sol" read as {7, 0, "sol"}, "gpt-6.2-terra" as {6, 2, "terra"}.
struct TierName {
  unsigned long major = 0;
  unsigned long minor = 0;
  std::string_view tier;
};

// The reading of an id of exactly that shape with a known tier; nothing
// for any other ("gpt-7-sol-2028-01-05", "gpt-7-sol-preview", "gpt-7-sol-audio").
std::optional<TierName> read_tier_name(std::string_view id);

inline constexpr const char* QUESTION_MODEL_VARIABLE = "QUORVATH_QUESTION_MODEL";
inline constexpr const char* GRADING_MODEL_VARIABLE = "QUORVATH_GRADING_MODEL";
inline constexpr size_t MAX_MODEL_ID_BYTES = 256;
// How many of the offered models a report names.
inline constexpr size_t MODELS_NAMED_IN_REPORT = 10;

const char* model_variable(Role role);

// What a role does, as the notices and reports name it: "問題の作成", "採点".
std::string_view role_name(Role role);

// A learner's setting as read, and where: the environment the program was
// started with, or the env file.
struct ModelSetting {
  std::string value;
  bool from_env_file = false;
};

// A setting that cannot be a model identifier.
class ModelSettingError : public std::runtime_error {
 public:
  ModelSettingError(Role role, ModelSetting setting)
      : std::runtime_error(std::string(model_variable(role)) + ": not a model identifier"),
        role_(role),
        setting_(std::move(setting)) {}
  Role role() const { return role_; }
  const ModelSetting& setting() const { return setting_; }

 private:
  Role role_;
  ModelSetting setting_;
};

// Up to MAX_MODEL_ID_BYTES of UTF-8 with no white space, control or
// invisible characters, quotes or backslashes: "gpt-4.1-mini", "qwen2.5:7b",
// "Qwen/Qwen2.5-7B-Instruct", "ft:gpt-4o-mini-2024-07-18:org:custom:abc123".
bool is_plausible_model_id(std::string_view id);

// The model a setting names; nothing when it is unset or blank. Throws
// ModelSettingError for any other value that is not plausible.
std::optional<std::string> checked_setting(Role role, const std::optional<ModelSetting>& setting);

// A refusal of a model after which no other is left to try.
class ModelRefused : public std::runtime_error {
 public:
  ModelRefused(Role role, const openai_api::ServiceError& error, bool set_by_learner,
               std::optional<std::vector<std::string>> offered)
      : std::runtime_error(error.what()),
        role_(role),
        error_(error),
        set_by_learner_(set_by_learner),
        offered_(std::move(offered)) {}
  Role role() const { return role_; }
  const openai_api::ServiceError& error() const { return error_; }
  bool set_by_learner() const { return set_by_learner_; }
  // What the key check's list offered; nothing when no list was read.
  const std::optional<std::vector<std::string>>& offered() const { return offered_; }

 private:
  Role role_;
  openai_api::ServiceError error_;
  bool set_by_learner_;
  std::optional<std::vector<std::string>> offered_;
};

enum class ModelSource {
  kWritten,    // the model the program was written for
  kSuccessor,  // the written one is no longer offered
  kSetting,    // the learner's setting
};

class ModelChoice {
 public:
  // `offered` is the key check's list; `today` as openai_api::today_utc().
  ModelChoice(std::optional<std::string> question_setting,
              std::optional<std::string> grading_setting, openai_api::ModelList offered,
              std::string today);

  const std::string& model(Role role) const;
  ModelSource source(Role role) const;

  // After the service said that model(role) does not exist (`error`):
  // moves the role to its next candidate that no role has seen refused, and
  // says whether there was one. Never moves a learner's setting.
  bool move_past_refused(Role role, const openai_api::ServiceError& error);

  // The service's refusal of model(role) earlier in the run, by either
  // role; null when it has not refused it.
  const openai_api::ServiceError* earlier_refusal(Role role) const;

  // Up to `count` identifiers the list offers, in its order, each once:
  // only plausible ones (is_plausible_model_id), none refused in the run.
  std::vector<std::string> offered_ids(size_t count) const;

  // The failure that ends the run when the service refused model(role) and
  // no other is left: whether the learner chose it, and what the list offers.
  ModelRefused refusal(Role role, const openai_api::ServiceError& error) const;

 private:
  struct Current {
    std::vector<std::string> candidates;  // in the order they are tried
    size_t index = 0;
    ModelSource source = ModelSource::kWritten;
  };
  Current& current(Role role) { return role == Role::kQuestion ? question_ : grading_; }
  const Current& current(Role role) const { return role == Role::kQuestion ? question_ : grading_; }
  Current choose(Role role, std::optional<std::string> setting) const;

  // What the list offers today, each id once, in its order.
  openai_api::ModelList offered_;
  std::map<std::string, openai_api::ServiceError> refused_;
  Current question_;
  Current grading_;
};

// A role's candidates, first tried first: the written model, the table, then
// the tier rule's picks, newest first within each tier. Where the list
// offers any of them, only the offered ones; where it offers none (or could
// not be read), the written model and the table as they stand, each asked
// only after the service refused the one before. `offered_today` as
// openai_api::offered_on gives it.
std::vector<std::string> model_candidates(Role role, const openai_api::ModelList& offered_today);

// The lines said on standard error before the banner when a role's model is
// not the one the program was written for; none otherwise.
std::vector<std::string> describe_choice(const ModelChoice& models);

// The line said when the service refused `refused` and the role moved on.
std::string describe_move(Role role, std::string_view refused, std::string_view now);

// Whether the service's answer says that the model asked for does not
// exist or may not be used: 404 with the service's model_not_found, or a
// 404 whose message names the model (as local servers answer).
bool is_model_refusal(const openai_api::ServiceError& error);

}  // namespace app
