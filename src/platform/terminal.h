// The terminal as a line editor (dialogue/line_editor) meets it: whether
// lines can be edited there, its width, the columns a character takes, and
// the keys typed, a byte at a time. terminal_posix.cpp reads a POSIX
// terminal; on Windows the console edits its own lines, so nothing is edited.
#pragma once

#include <optional>

namespace platform {

// Whether standard input and output are one terminal that lines can be
// edited on: TERM names a terminal with a terminfo entry (not "dumb"), and
// characters can be measured as UTF-8 whatever the locale. False on Windows.
bool can_edit_lines();

// The terminal's width in columns (80 when it does not say).
int terminal_columns();

// The columns the terminal gives `c`, as the system's UTF-8 locale counts
// them: 0 for a combining mark, 2 for a wide character, 1 for a character
// the system does not know.
int column_width(char32_t c);

// The next byte typed, or nothing when none came within a moment (a tenth
// of a second, or less when a signal came: the caller looks at
// take_continued and take_resized, then asks again). Throws Interrupted when
// a stop signal arrives and InputEnded at the input's end.
std::optional<unsigned char> read_typed_byte();

// Whether more has been typed and not yet read.
bool typed_input_waiting();

}  // namespace platform
