// The platform half of the console, under console.cpp: bytes out, bytes in,
// and hiding what is typed. console_posix.cpp and console_windows.cpp each
// provide it, together with the signal and terminal parts of console.h.
#pragma once

#include <string_view>

#include "platform/line_buffer.h"

namespace platform::console_io {

// Adds `text` to standard output (buffered); throws OutputError.
void write_output(std::string_view text);

// Writes `text` to standard error at once; a failure is ignored.
void write_error_now(std::string_view text);

// Appends the next bytes of standard input to `input`; false at its end.
// Throws Interrupted when a signal arrives while waiting.
bool read_input(LineBuffer& input);

// Whether standard input is a terminal, where typing can be hidden.
bool input_is_terminal();

// What is typed is not shown while alive; the terminal's settings return on
// every way out, and the line the hidden Enter would have ended is ended.
class HiddenTyping {
 public:
  HiddenTyping();
  ~HiddenTyping();
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;
};

// Sleeps for at most `milliseconds`.
void pause(long milliseconds);

}  // namespace platform::console_io
