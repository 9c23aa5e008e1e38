#include <windows.h>

#include <stdexcept>
#include <string>
#include <unordered_set>

#include "platform/environment.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

// Windows compares variable names without regard to case.
std::wstring folded(std::wstring_view name) {
  std::wstring out(name);
  for (wchar_t& c : out)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return out;
}

// A name runs to the first '=' after its first character ("=C:" names exist).
std::wstring_view name_of(std::wstring_view entry) {
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// A setting the program relies on that did not take: never silent.
[[noreturn]] void throw_last_error(const char* call) {
  throw std::runtime_error(std::string(call) + " failed (error " +
                           std::to_string(::GetLastError()) + ")");
}

}  // namespace

// The process's own block is the environment here: libcurl reads proxies
// from it. Setting variables one by one searches the block each time, so the
// new block is built once and set in one call. cmd.exe's per-drive folders
// ("=C:=C:\work") are left out of it: SetEnvironmentStringsW refuses any name
// that begins with '=', and would then set nothing at all.
void add_missing_variables(const std::map<std::string, std::string>& variables) {
  wchar_t* current = ::GetEnvironmentStringsW();
  if (current == nullptr) throw_last_error("GetEnvironmentStringsW");
  std::unordered_set<std::wstring> offered;
  for (const auto& entry : variables) offered.insert(folded(to_wide(entry.first)));
  std::wstring block;
  std::unordered_set<std::wstring> present;
  bool added = false;
  for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    if (text.front() == L'=') continue;
    const std::wstring name = folded(name_of(text));
    // An empty variable holds nothing worth keeping over the file's value.
    if (text.size() <= name.size() + 1 && offered.count(name) > 0) {
      added = true;
      continue;
    }
    present.insert(name);
    block.append(text).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : variables) {
    const std::wstring wide_name = to_wide(name);
    if (!present.insert(folded(wide_name)).second) continue;
    block.append(wide_name).append(L"=").append(to_wide(value)).push_back(L'\0');
    added = true;
  }
  if (!added) return;
  block.push_back(L'\0');
  if (!::SetEnvironmentStringsW(block.data())) throw_last_error("SetEnvironmentStringsW");
}

std::optional<std::string> get_variable(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return to_utf8(value);
}

void set_variable(const std::string& name, const std::string& value) {
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str()))
    throw_last_error("SetEnvironmentVariableW");
}

}  // namespace platform
