/*
 * Converts between UTF-8 and UTF-16 with two calls each way: one to measure, one to fill a string
 * of that size.
 */
#include <windows.h>

#include "platform/wide_text.h"

namespace platform {

// Windows' own converters: a malformed UTF-8 sequence and an unpaired
// surrogate each become U+FFFD.
std::wstring to_wide(std::string_view utf8) {
  // The converters treat a length of 0 as an error, so empty text returns early.
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length = static_cast<int>(utf16.size());
  // The explicit length means no terminating zero is counted: "é" is one UTF-16 unit and gives
  // size 2.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace platform
