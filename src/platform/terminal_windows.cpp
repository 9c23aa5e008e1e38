#include "platform/errors.h"
#include "platform/terminal.h"

namespace platform {

// The console reads its lines in line mode with echo, and edits them itself
// (arrows, Home, End, wide characters): the usual reading is the editor.
bool can_edit_lines() {
  return false;
}

int terminal_columns() {
  return 80;
}

int column_width(char32_t) {
  return 1;
}

std::optional<unsigned char> read_typed_byte() {
  throw InputEnded();
}

bool typed_input_waiting() {
  return false;
}

}  // namespace platform
