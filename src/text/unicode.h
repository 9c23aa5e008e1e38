// Unicode helpers for text held as UTF-8: decoding and encoding code points,
// trimming, line splitting, lower-casing and safe cutting. Malformed bytes never throw; each one
// counts as U+FFFD, so the functions are total over arbitrary input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// True for Unicode white space (U+3000 included) and the information
// separators 0x1C-0x1F, which Unicode also treats as breaks.
bool is_unicode_space(char32_t c);

// True for the characters that end a line: LF, CR, VT, FF, 0x1C-0x1E, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR. (CR LF is one break.)
bool is_line_break(char32_t c);

// Removes Unicode white space from both ends.
std::string trim(std::string_view text);

// Splits at every line break; CR LF counts once. A trailing break does not
// start an extra empty line; the empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text);

// Unicode simple lower-casing, independent of the user's locale.
std::string to_lower(std::string_view text);

// Decodes one code point at `pos`, advancing it; a malformed sequence yields
// U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, size_t& pos);

void append_utf8(std::string& out, char32_t c);

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence (judged from the kept bytes alone, so a text cut
// earlier, mid-character, is mended too).
std::string_view cut_at_character(std::string_view text, size_t max_bytes);

// The text with every malformed UTF-8 sequence replaced by U+FFFD; valid
// text comes back unchanged.
std::string valid_utf8(std::string_view text);

// The value of an ASCII hex digit (0-9, a-f, A-F), or -1 for any other byte.
int hex_value(char c);

}  // namespace text
