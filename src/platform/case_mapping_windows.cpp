#include <windows.h>

#include "platform/case_mapping.h"
#include "platform/text.h"
#include "platform/wide_text.h"

namespace platform {

// The invariant locale's tables: the same on every machine, whatever the
// user's language settings.
char32_t simple_lower(char32_t c) {
  std::string one;
  append_utf8(one, c);
  const std::wstring in = to_wide(one);
  std::wstring out(in.size(), L'\0');
  const int length = static_cast<int>(in.size());
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), length, out.data(), length,
                      nullptr, nullptr, 0) != length)
    return c;
  const std::string lowered = to_utf8(out);
  size_t pos = 0;
  return next_code_point(lowered, pos);
}

}  // namespace platform
