// The learner's switch for how long a reasoning model thinks:
// QUORVATH_REASONING_EFFORT, sent as "reasoning_effort" with every chat
// request when set, and never otherwise. What a valid value is, what is
// said of it before the banner, and the failures it can lead to. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/model_choice.h"
#include "openai_api/service_error.h"

namespace app {

inline constexpr const char* REASONING_EFFORT_VARIABLE = "QUORVATH_REASONING_EFFORT";
inline constexpr size_t MAX_REASONING_EFFORT_BYTES = 16;

// A setting that cannot be an effort.
class EffortSettingError : public std::runtime_error {
 public:
  explicit EffortSettingError(ModelSetting setting)
      : std::runtime_error(std::string(REASONING_EFFORT_VARIABLE) + ": not an effort"),
        setting_(std::move(setting)) {}
  const ModelSetting& setting() const { return setting_; }

 private:
  ModelSetting setting_;
};

// A plain lower-case word of ASCII letters, at most
// MAX_REASONING_EFFORT_BYTES: "none", "low", "xhigh", and whatever word the
// service adds next.
bool is_plausible_effort(std::string_view value);

// The effort a setting names; nothing when it is unset or blank. Throws
// EffortSettingError for any other value that is not plausible.
std::optional<std::string> checked_effort(const std::optional<ModelSetting>& setting);

// Whether the server refused the request for its reasoning_effort: a 400
// whose error names the field (its param, or its message), or says that the
// model does not think.
bool is_effort_refusal(const openai_api::ServiceError& error);

// The server refused a role's model because of the effort sent with it.
class EffortRefused : public std::runtime_error {
 public:
  EffortRefused(Role role, std::string effort, const openai_api::ServiceError& error)
      : std::runtime_error(error.what()), role_(role), effort_(std::move(effort)), error_(error) {}
  Role role() const { return role_; }
  const std::string& effort() const { return effort_; }
  const openai_api::ServiceError& error() const { return error_; }

 private:
  Role role_;
  std::string effort_;
  openai_api::ServiceError error_;
};

// The line said before the banner when an effort is set.
std::string describe_effort(std::string_view effort);

// The notice, once per run, when a model gave its reasoning and no answer.
std::string describe_only_reasoning(std::string_view model);

}  // namespace app
