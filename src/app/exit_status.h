// The program's exit statuses, which scripts may rely on.
#pragma once

namespace app {

inline constexpr int EXIT_DECLINED = 0;       // the learner declined another quiz
inline constexpr int EXIT_FAILED = 1;         // a failure, reported on standard error
inline constexpr int EXIT_INPUT_ENDED = 2;    // standard input ended at a prompt
inline constexpr int EXIT_SIGNAL_BASE = 128;  // plus the signal that stopped the program

// Whether to wait for Enter before the program ends: only after a failure
// (whose report would otherwise vanish with the window), and only when the
// console is the program's own, as after a double-click. Never after the
// farewell, Ctrl-C or the end of input, nor under a shell or through pipes.
constexpr bool should_wait_before_closing(int exit_status, int console_processes) {
  return exit_status == EXIT_FAILED && console_processes == 1;
}

}  // namespace app
