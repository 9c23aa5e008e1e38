// Each key is decoded (text::KeyDecoder) and applied to the line
// (text::LineEdit), and the prompt and line are drawn whole from the
// prompt's first row, with the few ANSI sequences every terminal with a
// terminfo entry knows: cursor up, down and forward, erase below.
#include "dialogue/line_editor.h"

#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/terminal.h"
#include "text/line_edit.h"
#include "text/unicode.h"

namespace dialogue {

namespace {

constexpr std::string_view CSI = "\x1b[";
constexpr std::string_view ERASE_BELOW = "\x1b[J";

std::string moved(int count, char direction) {
  if (count <= 0) return {};
  return std::string(CSI) + std::to_string(count) + direction;
}

// The terminal's cursor from `from` to `to`.
std::string movement(text::Place from, text::Place to) {
  return moved(from.row - to.row, 'A') + moved(to.row - from.row, 'B') + "\r" +
         moved(to.column, 'C');
}

std::vector<int> widths_of(std::string_view text) {
  std::vector<int> widths;
  for (size_t pos = 0; pos < text.size();)
    widths.push_back(platform::column_width(text::next_code_point(text, pos)));
  return widths;
}

class LineEditor {
 public:
  LineEditor(std::string_view prompt, size_t max_bytes)
      : prompt_(prompt),
        prompt_widths_(widths_of(prompt)),
        line_(max_bytes),
        columns_(platform::terminal_columns()) {}

  // A stop or the input's end leaves the cursor after the line, where the
  // report that follows begins.
  EditedLine run() {
    try {
      draw();
      for (;;) {
        const std::optional<text::Key> key = decoder_.feed(next_character());
        if (!key) continue;
        if (key->kind == text::Key::Kind::kEnter) return finish();
        apply(*key);
        if (!platform::typed_input_waiting()) draw();
      }
    } catch (const platform::Interrupted&) {
      go_to_end();
      throw;
    } catch (const platform::InputEnded&) {
      go_to_end();
      throw;
    }
  }

 private:
  // One character typed, decoded as UTF-8 (a malformed sequence is U+FFFD,
  // and a byte that breaks one starts the next character).
  char32_t next_character() {
    std::string bytes(1, static_cast<char>(next_byte()));
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    while (bytes.size() < length) {
      const unsigned char next = next_byte();
      if ((next & 0xC0) != 0x80) {
        pushed_back_ = next;
        break;
      }
      bytes += static_cast<char>(next);
    }
    size_t pos = 0;
    return text::next_code_point(bytes, pos);
  }

  unsigned char next_byte() {
    if (const std::optional<unsigned char> kept = std::exchange(pushed_back_, std::nullopt))
      return *kept;
    for (;;) {
      if (const std::optional<unsigned char> byte = platform::read_typed_byte()) return *byte;
      handle_news();
    }
  }

  // After a suspension the shell has left the cursor at the start of a row
  // of its own; after a new window size the terminal has rewrapped the
  // line, the cursor staying where it was in the text.
  void handle_news() {
    if (platform::take_continued()) {
      cursor_row_ = 0;
      draw();
    }
    if (platform::take_resized()) {
      columns_ = platform::terminal_columns();
      cursor_row_ = line_.cursor_place(prompt_widths_, columns_).row;
      draw();
    }
  }

  void apply(const text::Key& key) {
    using Kind = text::Key::Kind;
    switch (key.kind) {
      case Kind::kInsert:
        if (!line_.insert(key.c, platform::column_width(key.c))) cut_ = true;
        break;
      case Kind::kLeft:
        line_.left();
        break;
      case Kind::kRight:
        line_.right();
        break;
      case Kind::kHome:
        line_.home();
        break;
      case Kind::kEnd:
        line_.end();
        break;
      case Kind::kEraseBefore:
        line_.erase_before();
        break;
      case Kind::kEraseAt:
        line_.erase_at();
        break;
      case Kind::kEraseOrEnd:
        if (line_.empty()) throw platform::InputEnded();
        line_.erase_at();
        break;
      case Kind::kEraseToStart:
        line_.erase_to_start();
        break;
      case Kind::kEraseToEnd:
        line_.erase_to_end();
        break;
      case Kind::kEraseWord:
        line_.erase_word();
        break;
      case Kind::kRedraw:
      case Kind::kEnter:
        break;
    }
  }

  // The prompt and the line drawn whole from the prompt's first row. A line
  // that fills its last row leaves the terminal's cursor waiting at that
  // row's end: a line break puts it where the next character goes.
  void draw() {
    std::string out =
        moved(cursor_row_, 'A') + "\r" + std::string(ERASE_BELOW) + prompt_ + line_.text();
    const text::Place end = line_.end_place(prompt_widths_, columns_);
    if (end.column == 0 && end.row > 0) out += "\r\n";
    const text::Place cursor = line_.cursor_place(prompt_widths_, columns_);
    out += movement(end, cursor);
    cursor_row_ = cursor.row;
    platform::write_output(out);
    platform::finish_output();
  }

  // Enter: what was typed ahead of it is drawn, then the line is ended at
  // its end, as the terminal would have shown it without editing.
  EditedLine finish() {
    draw();
    go_to_end();
    const text::Place end = line_.end_place(prompt_widths_, columns_);
    if (end.column != 0 || end.row == 0) platform::write_output("\r\n");
    platform::finish_output();
    return EditedLine{line_.text(), cut_};
  }

  void go_to_end() {
    platform::write_output(movement(line_.cursor_place(prompt_widths_, columns_),
                                    line_.end_place(prompt_widths_, columns_)));
    platform::finish_output();
  }

  std::string prompt_;
  std::vector<int> prompt_widths_;
  text::LineEdit line_;
  text::KeyDecoder decoder_;
  int columns_;
  int cursor_row_ = 0;  // rows from the prompt's first row to the cursor, as drawn
  std::optional<unsigned char> pushed_back_;
  bool cut_ = false;
};

}  // namespace

std::optional<EditedLine> edit_line(std::string_view prompt, size_t max_bytes) {
  if (!platform::can_edit_lines()) return std::nullopt;
  // The editor draws the prompt's last line again with the line; what comes
  // before it is written once.
  const size_t last_break = prompt.rfind('\n');
  const size_t editor_part = last_break == std::string_view::npos ? 0 : last_break + 1;
  platform::write_output(prompt.substr(0, editor_part));
  platform::finish_output();
  platform::hold_terminal_for_editing();
  LineEditor editor(prompt.substr(editor_part), max_bytes);
  return editor.run();
}

}  // namespace dialogue
