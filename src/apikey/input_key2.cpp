#include "apikey/input_key2.h"

#include <cstdlib>
#include <optional>

#include "openai_api/list_models.h"
#include "platform/console.h"
#include "platform/env_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace apikey {

namespace {

constexpr long STATUS_OK = 200;

constexpr std::string_view SAVED_KEY_ACCEPTED =
    "保存されたAPIキーが確認されました。アクセスを許可します。";
constexpr std::string_view SAVED_KEY_REJECTED =
    "保存されたAPIキーは形式は正しいですが、無効です。再入力してください。";
constexpr std::string_view KEY_PROMPT = "OpenAIのAPIキーを入力してください：";
constexpr std::string_view WRONG_FORM = "無効なAPIキーです。形式を確認してください。";
constexpr std::string_view KEY_REJECTED =
    "APIキーの形式は正しいですが、無効です。もう一度確認してください。";
constexpr std::string_view KEY_SAVED = "APIキーが保存されました。アクセスを許可します。";

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_secret_char(char c) {
  return is_lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The saved key, if it is worth asking the service about.
std::optional<std::string> well_formed_saved_key() {
  const char* saved = std::getenv(API_KEY_NAME);
  if (saved == nullptr || !check_api_key_format(saved)) return std::nullopt;
  return std::string(saved);
}

std::string prompt_until_accepted(const std::string& env_file) {
  for (;;) {
    platform::print_prompt(KEY_PROMPT);
    const std::string key = platform::trim(platform::read_secret_line());
    if (!check_api_key_format(key)) {
      platform::print_line(WRONG_FORM);
      continue;
    }
    if (!is_api_key_valid(key)) {
      platform::print_line(KEY_REJECTED);
      continue;
    }
    platform::write_env_entry(env_file, API_KEY_NAME, key);
    ::setenv(API_KEY_NAME, key.c_str(), 1);  // the chat client of this run reads it here
    platform::print_line(KEY_SAVED);
    return key;
  }
}

}  // namespace

bool check_api_key_format(std::string_view key) {
  if (key.substr(0, API_KEY_PREFIX.size()) != API_KEY_PREFIX) return false;
  size_t pos = API_KEY_PREFIX.size();
  const size_t segment_begin = pos;
  while (pos < key.size() && is_lower(key[pos])) ++pos;
  if (pos == segment_begin || pos == key.size() || key[pos] != '-') return false;
  ++pos;
  if (pos == key.size()) return false;
  for (; pos < key.size(); ++pos)
    if (!is_secret_char(key[pos])) return false;
  return true;
}

bool is_api_key_valid(const std::string& key) {
  try {
    return openai_api::list_models_status(key) == STATUS_OK;
  } catch (const platform::Interrupted&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::string get_or_prompt_api_key() {
  const std::string env_file = platform::expand_home(ENV_FILE);
  platform::make_private_dirs(platform::expand_home(CONFIG_DIR));
  platform::create_private_file_if_missing(env_file);
  platform::load_env_file(env_file);
  if (const std::optional<std::string> saved = well_formed_saved_key()) {
    if (is_api_key_valid(*saved)) {
      platform::print_line(SAVED_KEY_ACCEPTED);
      return *saved;
    }
    platform::print_line(SAVED_KEY_REJECTED);
  }
  return prompt_until_accepted(env_file);
}

}  // namespace apikey
