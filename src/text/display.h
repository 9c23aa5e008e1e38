// Text from outside made safe to show on a terminal. Only the display
// changes: callers keep the text as received for everything else.
#pragma once

#include <cstddef>
#include <optional>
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

// Past the characters from `pos` on that a terminal shows as nothing:
// Unicode's default-ignorable code points (U+00AD, U+200B-U+200F,
// U+2060-U+206F, U+FEFF, ...). `pos` itself when there are none.
size_t skip_invisible(std::string_view text, size_t pos);

// The byte that a percent escape at `pos` ("%2D", either case) stands for,
// or nothing when none stands there.
std::optional<char> percent_escape_at(std::string_view text, size_t pos);

// What stands where a secret would have shown.
inline constexpr std::string_view SECRET_MASK = "sk-***";

// `shown` with every appearance of `secret` (not empty) replaced by
// SECRET_MASK, judged as a terminal would show it: characters it shows as
// nothing (the default-ignorable code points, U+200B among them) may stand
// between the secret's characters, and any of those may be percent-encoded.
std::string without_secret(std::string_view shown, std::string_view secret);

// `shown` with anything shaped like an API key ("sk-" and the characters
// of a key that follow it, as themselves or percent-encoded, with invisible
// characters between them) replaced by SECRET_MASK: for text that may hold
// a key the program has not been given, such as a value pasted in the
// wrong place or the service's own words.
std::string without_key_like(std::string_view shown);

}  // namespace text
