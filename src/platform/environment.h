// The process environment, read and written as UTF-8 on every platform, and
// filled from the env file in one pass.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// Gives each variable the environment does not hold yet, or holds empty, its
// value; variables it holds with a value keep theirs.
void add_missing_variables(const std::map<std::string, std::string>& variables);

// The value of `name` as UTF-8, or nothing when it is not set.
std::optional<std::string> get_variable(const std::string& name);

// Gives `name` the value `value`, replacing what it held.
void set_variable(const std::string& name, const std::string& value);

}  // namespace platform
