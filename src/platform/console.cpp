#include "platform/console.h"

#include <algorithm>
#include <chrono>

#include "platform/console_io.h"
#include "platform/errors.h"

namespace platform {

namespace {

// How often a wait looks for a signal.
constexpr long SLEEP_SLICE_MS = 100;
// A wait longer than this is worth a word on standard error.
constexpr auto QUIET_WAIT = std::chrono::seconds(1);

LineBuffer& input() {
  static LineBuffer buffer(MAX_LINE_BYTES);
  return buffer;
}

std::string accept(InputLine line) {
  if (line.truncated) print_error_line(LINE_TOO_LONG_NOTE);
  return std::move(line.text);
}

}  // namespace

void print_line(std::string_view text) {
  console_io::write_output(text);
  console_io::write_output("\n");
}

void print_prompt(std::string_view text) {
  console_io::write_output(text);
  finish_output();
}

void print_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_error(line);
}

void write_error(std::string_view text) {
  try {
    finish_output();  // what standard output holds comes first
  } catch (const OutputError&) {
    // shows at the next write to standard output
  }
  console_io::write_error_now(text);
}

std::string read_line() {
  finish_output();
  for (;;) {
    if (std::optional<InputLine> line = input().take_line()) return accept(std::move(*line));
    if (console_io::read_input(input())) continue;
    if (std::optional<InputLine> last = input().take_rest()) return accept(std::move(*last));
    throw InputEnded();
  }
}

std::string read_secret_line() {
  if (!console_io::input_is_terminal()) return read_line();
  finish_output();
  const console_io::HiddenTyping hidden;
  return read_line();
}

void sleep_interruptibly(long milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    throw_if_interrupted();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    console_io::pause(std::min<long>(static_cast<long>(left.count()), SLEEP_SLICE_MS));
  }
}

void retry_until(const std::function<bool()>& try_now, long retry_ms, std::string_view note) {
  const auto start = std::chrono::steady_clock::now();
  bool noted = false;
  while (!try_now()) {
    if (!noted && std::chrono::steady_clock::now() - start >= QUIET_WAIT) {
      print_error_line(note);
      noted = true;
    }
    sleep_interruptibly(retry_ms);
  }
}

}  // namespace platform
