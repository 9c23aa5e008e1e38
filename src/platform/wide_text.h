// UTF-8 inside the program, UTF-16 at the Windows API: the two conversions
// the Windows side of each seam needs. Malformed input becomes U+FFFD; an
// unpaired surrogate from the system does too.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace platform
