#include <windows.h>

#include <string>

#include "platform/case_mapping.h"

namespace platform {

namespace {

// One code point as UTF-16: one unit, or a surrogate pair.
std::wstring utf16_of(char32_t c) {
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  const char32_t v = c - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
}

}  // namespace

// The invariant locale's tables: the same on every machine, whatever the
// user's language settings.
char32_t simple_lower(char32_t c) {
  const std::wstring in = utf16_of(c);
  std::wstring out(in.size(), L'\0');
  const int length = static_cast<int>(in.size());
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), length, out.data(), length,
                      nullptr, nullptr, 0) != length)
    return c;
  if (length == 1) return static_cast<char16_t>(out[0]);
  return 0x10000 + ((static_cast<char16_t>(out[0]) - 0xD800) << 10) +
         (static_cast<char16_t>(out[1]) - 0xDC00);
}

}  // namespace platform
