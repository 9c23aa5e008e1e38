// The program's dialogue with the learner, built on the platform/console
// seam: lines out on standard output, lines in from standard input (the key
// without echo), reports on standard error, and waits that a signal ends. Reads end by throwing
// InputEnded (end of input) or Interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT); a failed write to
// standard output throws OutputError.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace dialogue {

// The longest input line used; the rest of a longer line is dropped, with
// this note on standard error (one literal, so the read-me can quote it).
inline constexpr size_t MAX_LINE_BYTES = 8 * 1024;
inline constexpr std::string_view LINE_TOO_LONG_NOTE =
    "注意: 入力された行が長すぎるため、先頭の 8192 バイトまでを使います。";
static_assert(MAX_LINE_BYTES == 8192, "the note names the limit");

// From now on, every line, prompt and report shows text::SECRET_MASK where
// `secret` would appear as the terminal shows it (text::without_secret): for
// the keys the program holds, whatever the service or a proxy repeats.
void hide_everywhere(std::string secret);

// `text` as every line shows it: each secret given to hide_everywhere
// masked. For a caller that shortens a value before showing it, since a
// cut secret no longer matches.
std::string without_secrets(std::string_view text);

// An HTTP status as the reports show it: "（HTTP 401）".
std::string status_text(long status);

// Writes `text` and a line break to standard output.
void print_line(std::string_view text = {});

// Writes `text` to standard output without a line break and flushes it.
void print_prompt(std::string_view text);

// Writes `text` and a line break to standard error, after what standard
// output holds.
void print_error_line(std::string_view text);

// Writes `text` to standard error in one piece, after what standard output
// holds. Never throws: a failure here has nowhere left to be reported.
void write_error(std::string_view text);

// One line from standard input, without its line break (LF or CR LF), cut
// to MAX_LINE_BYTES.
std::string read_line();

// Prints `prompt` as print_prompt does and reads one line as read_line does;
// on a terminal the learner edits the line there (dialogue/line_editor.h),
// and the screen shows the prompt, the line and its end as it would otherwise.
std::string prompt_line(std::string_view prompt);

// Prints `prompt` as print_prompt does and reads one line as read_line
// does, but on a terminal nothing typed is shown: echo goes off before the
// prompt appears, and what was typed before it is discarded, as getpass
// does. Input that is not a terminal is read as it is.
std::string prompt_secret_line(std::string_view prompt);

// While alive, on a terminal, nothing typed shows and what was typed before
// it began is discarded, as at the key prompt (which nests inside it): for a
// wait after which that prompt may come. Elsewhere it does nothing.
class TypingHidden {
 public:
  TypingHidden();

 private:
  std::optional<platform::HiddenTyping> hidden_;
};

}  // namespace dialogue
