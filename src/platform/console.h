// The console: lines out on standard output, lines in from standard input,
// the key read without echo, and the signals that stop the program. Reads end
// by throwing InputEnded (end of input) or Interrupted (SIGINT/SIGTERM/SIGHUP);
// the terminal's settings are restored on every way out.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Catches SIGINT, SIGTERM and SIGHUP so that waits end by throwing
// Interrupted. Call once, before the first read.
void install_interrupt_handlers();

// Throws Interrupted if one of those signals has arrived.
void throw_if_interrupted();

// Writes `text` and a line break to standard output.
void print_line(std::string_view text = {});

// Writes `text` to standard output without a line break and flushes it.
void print_prompt(std::string_view text);

// One line from standard input, without its line break (LF or CR LF).
std::string read_line();

// Like read_line, but a terminal does not echo what is typed; input that is
// not a terminal is read as it is.
std::string read_secret_line();

// Waits up to `milliseconds` or until a signal arrives (then throws).
void sleep_interruptibly(long milliseconds);

}  // namespace platform
