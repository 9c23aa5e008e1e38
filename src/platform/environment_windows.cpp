#include <stdlib.h>

#include "platform/environment.h"
#include "platform/wide_text.h"

namespace platform {

// The C runtime's wide environment, which _wputenv_s keeps in step with the
// process's own block (where libcurl looks for proxies).
void add_missing_variables(const std::map<std::string, std::string>& variables) {
  for (const auto& [name, value] : variables) {
    const std::wstring wide_name = to_wide(name);
    if (::_wgetenv(wide_name.c_str()) != nullptr) continue;
    ::_wputenv_s(wide_name.c_str(), to_wide(value).c_str());
  }
}

std::optional<std::string> get_variable(const std::string& name) {
  const wchar_t* value = ::_wgetenv(to_wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return to_utf8(value);
}

void set_variable(const std::string& name, const std::string& value) {
  ::_wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
}

}  // namespace platform
