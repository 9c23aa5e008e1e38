// The line editor for the learner's visible answers at a terminal: the keys
// every shell knows (← →, Home, End, Delete, Backspace, Ctrl-A/E/U/K/W/D),
// wide characters and combining marks placed and erased whole, the line
// wrapped and drawn again when the window changes size or after Ctrl-Z.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dialogue {

struct EditedLine {
  std::string text;  // UTF-8, without the line's end
  bool cut = false;  // characters typed past the limit were dropped
};

// Shows `prompt` and reads a line that the learner edits there, of at most
// `max_bytes` bytes of UTF-8, where the terminal allows it
// (platform::can_edit_lines); nothing elsewhere, and the caller reads as
// usual. After Enter the screen shows the prompt, the line and its end, as
// it would without editing. Throws InputEnded (Ctrl-D on an empty line, or
// the input's end) and Interrupted (a stop signal).
std::optional<EditedLine> edit_line(std::string_view prompt, size_t max_bytes);

}  // namespace dialogue
