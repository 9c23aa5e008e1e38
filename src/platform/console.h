// The console seam: bytes to standard output and error, bytes from standard
// input, typing without echo, and the signals (or console events) that stop
// the program. console_posix.cpp and console_windows.cpp each provide it. The
// terminal's settings are restored on every way out, and before the program
// is suspended (Ctrl-Z) while the key is being typed.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, Ctrl-Break and the
// console's close on Windows) so that waits end by throwing Interrupted.
// Call once, before the first read.
void install_interrupt_handlers();

// Whether one of those signals has arrived (safe to ask from any callback).
bool is_interrupted();

// Throws Interrupted if one of those signals has arrived.
void throw_if_interrupted();

// Adds `text` to standard output (buffered); throws OutputError.
void write_output(std::string_view text);

// Flushes standard output; throws OutputError if anything could not be written.
void finish_output();

// Writes `text` to standard error at once, whatever standard output still
// holds (the dialogue's write_error orders the two); a failure is ignored.
void write_error_stream(std::string_view text);

// Appends the next bytes of standard input to `bytes`; false at its end.
// Throws Interrupted when a signal arrives while waiting.
bool read_input(std::string& bytes);

// Whether standard input is a terminal, where typing can be hidden.
bool input_is_terminal();

// What is typed is not shown while alive, and what was typed before it
// began (and not yet read) is discarded. They nest: an inner one discards
// again, and the outermost gives the terminal's settings back, on every way
// out.
class HiddenTyping {
 public:
  HiddenTyping();
  ~HiddenTyping();
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;
};

// From now until the program ends, between the lines the learner edits
// (dialogue/line_editor) nothing typed is shown or cooked by the terminal,
// so what is typed ahead reaches the next line as typed; Ctrl-Z gives the
// terminal back while stopped, and the learner's settings come back on
// every way out. Waits, stopped, while the program is in the background.
// Throws Interrupted. Nothing to do where the console edits its own lines.
void hold_terminal_for_editing();

// Whether the program continued after a stop, or the window changed size,
// since last asked, while the terminal was held.
bool take_continued();
bool take_resized();

// Ends on the terminal the line that a hidden Enter ended, where the
// terminal did not (Windows' console), never in a file that standard output
// goes to.
void end_hidden_line();

// Sleeps for at most `milliseconds`; a signal may end it sooner, without a
// word (sleep_interruptibly is the wait that reports it).
void idle(long milliseconds);

// Waits `milliseconds`, or until one of the stop signals arrives: then it
// throws Interrupted. For any wait the learner may want to end with Ctrl-C.
void sleep_interruptibly(long milliseconds);

// Whether standard error is a terminal that can show the wait indicator.
bool stderr_is_terminal();

// What takes that terminal back to the start of the line and clears it.
std::string erase_error_line();

// The frames of a small spinner, in characters the terminal's usual fonts show.
std::span<const std::string_view> spinner_frames();

// Whether a line that is erased when done (the wait indicator) stands on
// standard error now. Where a stop ends the program without unwinding
// (Windows' console events), the stop erases it first.
void set_error_line_shown(bool shown);

// How many processes share the program's console: 0 where there is none to
// count (pipes, files, and every POSIX terminal), 1 when the console is the
// program's own, as after a double-click in Explorer, more under a shell.
int console_process_count();

// Waits for Enter at the console, or its end of input, Ctrl-C or its close,
// whichever comes first; a Ctrl-C here does not end the program. Returns at
// once where there is no console of the program's own to keep open.
void wait_for_enter();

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
