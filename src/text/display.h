// Text from outside made safe to show on a terminal. Only the display
// changes: callers keep the text as received for everything else.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Text from outside (the service's replies and messages) made safe to show on
// a terminal: CR LF, a lone CR, U+2028 and U+2029 become LF; the other C0
// controls except TAB and LF, DEL, and the C1 controls U+0080-U+009F become
// U+FFFD, so no escape sequence reaches the terminal; so do the direction
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), so
// nothing reorders what is read; malformed UTF-8 becomes U+FFFD as well.
std::string displayable(std::string_view text);

}  // namespace text
