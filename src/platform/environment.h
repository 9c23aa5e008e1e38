// The process environment, filled from the env file in one pass: time linear
// in the number of variables, however many the file holds.
#pragma once

#include <map>
#include <string>

namespace platform {

// Gives each variable the environment does not hold yet its value; variables
// it holds keep theirs.
void add_missing_variables(const std::map<std::string, std::string>& variables);

// Gives `name` the value `value`, replacing what it held.
void set_variable(const std::string& name, const std::string& value);

}  // namespace platform
