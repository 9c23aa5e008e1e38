// Feeds arbitrary env files to the reader and the writer: neither may crash,
// the file the writer produces must read back to the key it wrote, and every
// other entry must read back as it was (whatever mix of LF, CR LF and bare CR
// ends the lines).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "apikey/env_file.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  apikey::parse_env(content);
  text::trim(content);
  text::split_lines(content);
  text::to_lower(content);

  const std::string key = "sk-proj-Fuzz_key-1";
  const std::string written = apikey::with_env_entry(content, "OPENAI_API_KEY", key);
  bool found = false;
  std::vector<std::pair<std::string, std::string>> others_after;
  for (auto& [name, value] : apikey::parse_env(written)) {
    if (name != "OPENAI_API_KEY") {
      others_after.emplace_back(std::move(name), std::move(value));
      continue;
    }
    if (value != key) std::abort();
    found = true;
  }
  if (!found) std::abort();
  std::vector<std::pair<std::string, std::string>> others_before;
  for (auto& entry : apikey::parse_env(content))
    if (entry.first != "OPENAI_API_KEY") others_before.push_back(std::move(entry));
  if (others_after != others_before) std::abort();
  return 0;
}
