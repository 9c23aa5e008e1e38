// Feeds arbitrary bytes to the RSASSA-PSS parameter reader, which reads what
// a server's certificate chose: it must never read past them, and what it
// names is a dotted object identifier or nothing.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pss_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> hash = platform::pss_hash_of(input);
  if (!hash) return 0;
  if (hash->empty() || hash->find_first_not_of("0123456789.") != std::string::npos) std::abort();
  if (hash->front() < '0' || hash->front() > '2' || hash->size() < 3 || (*hash)[1] != '.')
    std::abort();
  if (hash->back() == '.' || hash->find("..") != std::string::npos) std::abort();
  return 0;
}
