// Feeds arbitrary env files to the reader and the writer: neither may crash,
// and the file the writer produces must read back to the key it wrote.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/env_file.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  platform::parse_env(content);
  platform::trim(content);
  platform::split_lines(content);
  platform::to_lower(content);

  const std::string key = "sk-proj-Fuzz_key-1";
  const std::string written = platform::with_env_entry(content, "OPENAI_API_KEY", key);
  bool found = false;
  for (const auto& [name, value] : platform::parse_env(written)) {
    if (name != "OPENAI_API_KEY") continue;
    if (value != key) std::abort();
    found = true;
  }
  if (!found) std::abort();
  return 0;
}
