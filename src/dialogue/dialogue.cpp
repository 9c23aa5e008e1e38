#include "dialogue/dialogue.h"

#include <algorithm>
#include <new>
#include <vector>

#include "dialogue/line_editor.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "text/display.h"
#include "text/line_buffer.h"

namespace dialogue {

namespace {

text::LineBuffer& input() {
  static text::LineBuffer buffer(MAX_LINE_BYTES);
  return buffer;
}

std::vector<std::string>& secrets() {
  static std::vector<std::string> held;
  return held;
}

std::string accept(text::InputLine line) {
  if (line.truncated) print_error_line(LINE_TOO_LONG_NOTE);
  return std::move(line.text);
}

}  // namespace

void hide_everywhere(std::string secret) {
  if (secret.empty() || std::find(secrets().begin(), secrets().end(), secret) != secrets().end())
    return;
  secrets().push_back(std::move(secret));
}

std::string without_secrets(std::string_view text) {
  std::string shown(text);
  for (const std::string& secret : secrets()) shown = text::without_secret(shown, secret);
  return shown;
}

std::string status_text(long status) {
  return "（HTTP " + std::to_string(status) + "）";
}

void print_line(std::string_view text) {
  platform::write_output(without_secrets(text));
  platform::write_output("\n");
}

void print_prompt(std::string_view text) {
  platform::write_output(without_secrets(text));
  platform::finish_output();
}

void print_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_error(line);
}

void write_error(std::string_view text) {
  try {
    platform::finish_output();  // what standard output holds comes first
  } catch (const platform::OutputError&) {
    // shows at the next write to standard output
  }
  try {
    platform::write_error_stream(without_secrets(text));
  } catch (const std::bad_alloc&) {
    // no room to mask it: say nothing rather than show a secret
  }
}

std::string read_line() {
  platform::finish_output();
  std::string bytes;
  for (;;) {
    if (std::optional<text::InputLine> line = input().take_line()) return accept(std::move(*line));
    bytes.clear();
    if (platform::read_input(bytes)) {
      input().append(bytes);
      continue;
    }
    if (std::optional<text::InputLine> last = input().take_rest()) return accept(std::move(*last));
    throw platform::InputEnded();
  }
}

std::string prompt_line(std::string_view prompt) {
  if (input().empty()) {  // a line read before comes first, as typed
    platform::finish_output();
    if (std::optional<EditedLine> edited = edit_line(without_secrets(prompt), MAX_LINE_BYTES))
      return accept({std::move(edited->text), edited->cut});
  }
  print_prompt(prompt);
  return read_line();
}

// A key typed the instant the prompt shows must not be echoed, and a line
// typed blind before it (meant for something else) must not be taken as the key.
std::string prompt_secret_line(std::string_view prompt) {
  if (!platform::input_is_terminal()) {
    print_prompt(prompt);
    return read_line();
  }
  platform::finish_output();
  const platform::HiddenTyping hidden;
  // The hidden Enter's line break, on every way out.
  struct LineEnd {
    ~LineEnd() { platform::end_hidden_line(); }
  } const line_end;
  print_prompt(prompt);
  return read_line();
}

TypingHidden::TypingHidden() {
  if (platform::input_is_terminal()) hidden_.emplace();
}

}  // namespace dialogue
