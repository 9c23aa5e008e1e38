#include <windows.h>

#include "platform/case_mapping.h"

namespace platform {

// The invariant locale's tables: the same on every machine, whatever the
// user's language settings.
char32_t simple_lower(char32_t c) {
  wchar_t in[2], out[2];
  int length = 1;
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    length = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, length, out, length, nullptr,
                      nullptr, 0) != length)
    return c;
  if (length == 1) return out[0];
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
         (static_cast<char32_t>(out[1]) - 0xDC00);
}

}  // namespace platform
