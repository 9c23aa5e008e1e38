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
  ~ProgramEnviron() {
    // Whatever runs after this object is gone must not read freed strings.
    if (original_ != nullptr) environ = original_;
  }

  void add(const std::map<std::string, std::string>& variables) {
    std::unordered_set<std::string_view> present;
    std::vector<char*> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      entries.push_back(*e);
      present.insert(name_of(*e));
    }
    const size_t before = entries.size();
    for (const auto& [name, value] : variables) {
      if (present.count(name) > 0) continue;
      strings_.push_back(name + "=" + value);
      entries.push_back(strings_.back().data());
    }
    if (entries.size() == before) return;
    entries.push_back(nullptr);
    if (original_ == nullptr) original_ = environ;
    pointers_ = std::move(entries);
    environ = pointers_.data();
  }

 private:
  static std::string_view name_of(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals == nullptr ? std::string_view(entry)
                             : std::string_view(entry, static_cast<size_t>(equals - entry));
  }

  std::deque<std::string> strings_;  // a deque never moves what it holds
  std::vector<char*> pointers_;
  char** original_ = nullptr;
};

}  // namespace

void add_missing_variables(const std::map<std::string, std::string>& variables) {
  static ProgramEnviron program_environ;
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
