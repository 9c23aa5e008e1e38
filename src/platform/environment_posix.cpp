#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/environment.h"

extern char** environ;

namespace platform {

namespace {

// setenv looks through the whole environment for each name it sets, which
// makes a long file quadratic. Instead the program builds the new array once
// and keeps its strings for the life of the process.
class ProgramEnviron {
 public:
  void add(const std::map<std::string, std::string>& variables) {
    std::unordered_set<std::string_view> present;
    std::vector<char*> entries;
    bool replaced = false;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view name = name_of(*e);
      // An empty variable holds nothing worth keeping over the file's value.
      if (is_empty_entry(*e, name) && variables.count(std::string(name)) > 0) {
        replaced = true;
        continue;
      }
      entries.push_back(*e);
      present.insert(name);
    }
    const size_t before = entries.size();
    for (const auto& [name, value] : variables) {
      if (present.count(name) > 0) continue;
      strings_.push_back(name + "=" + value);
      entries.push_back(strings_.back().data());
    }
    if (entries.size() == before && !replaced) return;
    entries.push_back(nullptr);
    pointers_ = std::move(entries);
    environ = pointers_.data();
  }

 private:
  static std::string_view name_of(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals == nullptr ? std::string_view(entry)
                             : std::string_view(entry, static_cast<size_t>(equals - entry));
  }

  static bool is_empty_entry(const char* entry, std::string_view name) {
    return entry[name.size()] == '\0' || entry[name.size() + 1] == '\0';
  }

  std::deque<std::string> strings_;  // a deque never moves what it holds
  std::vector<char*> pointers_;
};

}  // namespace

void add_missing_variables(const std::map<std::string, std::string>& variables) {
  // Never destroyed: setenv copies these pointers into the C library's own
  // array, and handlers that run at exit still read the environment.
  static ProgramEnviron& program_environ = *new ProgramEnviron;
  program_environ.add(variables);
}

std::optional<std::string> get_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace platform
