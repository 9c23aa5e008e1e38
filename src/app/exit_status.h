// The program's exit statuses, which scripts may rely on.
#pragma once

namespace app {

inline constexpr int EXIT_DECLINED = 0;       // the learner declined another quiz
inline constexpr int EXIT_FAILED = 1;         // a failure, reported on standard error
inline constexpr int EXIT_INPUT_ENDED = 2;    // standard input ended at a prompt
inline constexpr int EXIT_SIGNAL_BASE = 128;  // plus the signal that stopped the program

}  // namespace app
