// The console: lines out on standard output, lines in from standard input,
// the key read without echo, and the signals that stop the program. Reads end
// by throwing InputEnded (end of input) or Interrupted (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT); a failed write to standard output throws OutputError. The
// terminal's settings are restored on every way out, and before the program
// is suspended (Ctrl-Z) while the key is being typed.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The longest input line used; the rest of a longer line is dropped, with
// this note on standard error (one literal, so the read-me can quote it).
inline constexpr size_t MAX_LINE_BYTES = 8 * 1024;
inline constexpr std::string_view LINE_TOO_LONG_NOTE =
    "注意: 入力された行が長すぎるため、先頭の 8192 バイトまでを使います。";
static_assert(MAX_LINE_BYTES == 8192, "the note names the limit");

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT so that waits end by throwing
// Interrupted. Call once, before the first read.
void install_interrupt_handlers();

// Whether one of those signals has arrived (safe to ask from any callback).
bool is_interrupted();

// Throws Interrupted if one of those signals has arrived.
void throw_if_interrupted();

// Writes `text` and a line break to standard output.
void print_line(std::string_view text = {});

// Writes `text` to standard output without a line break and flushes it.
void print_prompt(std::string_view text);

// Writes `text` and a line break to standard error, after what standard
// output holds.
void print_error_line(std::string_view text);

// Flushes standard output; throws OutputError if anything could not be written.
void finish_output();

// Writes `text` to standard error in one piece, after what standard output
// holds. Never throws: a failure here has nowhere left to be reported.
void write_error(std::string_view text);

// Whether standard error is a terminal that can show the wait indicator.
bool stderr_is_terminal();

// What takes that terminal back to the start of the line and clears it.
std::string erase_error_line();

// The frames of a small spinner, in characters the terminal's usual fonts show.
std::span<const std::string_view> spinner_frames();

// One line from standard input, without its line break (LF or CR LF), cut
// to MAX_LINE_BYTES.
std::string read_line();

// Like read_line, but a terminal does not echo what is typed; input that is
// not a terminal is read as it is.
std::string read_secret_line();

// Waits up to `milliseconds` or until a signal arrives (then throws).
void sleep_interruptibly(long milliseconds);

// Calls `try_now` until it returns true, pausing `retry_ms` between tries.
// Once the wait has lasted a second, `note` goes to standard error (once).
// A signal ends the wait (Interrupted).
void retry_until(const std::function<bool()>& try_now, long retry_ms, std::string_view note);

// While held, whatever stops the program (a signal, a console event) waits,
// so that a few calls that must finish together do. Holds nest.
void hold_stops();
void release_stops();

class StopsHeld {
 public:
  StopsHeld() { hold_stops(); }
  ~StopsHeld() { release_stops(); }
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;
};

}  // namespace platform
