/*
 * Tests the two halves of editing a line in a terminal: a decoder that turns typed code points
 * into keys, and a line that applies edits and works out where the cursor lands on a wrapped
 * screen. The halves are tested apart: decoded keys are compared as text, while the line is driven
 * by calling its methods directly. The line does not measure characters itself; the caller passes
 * a width with each insertion, and the tests supply a simple width rule of their own.
 */
#include "text/line_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/unicode.h"

namespace {

using text::Key;
using Kind = text::Key::Kind;

// One decoder serves the whole string, because an escape sequence spans several code points and
// its state must survive between calls. Code points that complete no key yield nothing.
std::vector<Key> keys_of(const std::string& typed) {
  text::KeyDecoder decoder;
  std::vector<Key> keys;
  // There is no increment: next_code_point moves pos past the character it reads.
  for (size_t pos = 0; pos < typed.size();)
    if (const auto key = decoder.feed(text::next_code_point(typed, pos))) keys.push_back(*key);
  return keys;
}

// Writes keys as one string, so that EXPECT_EQ can compare whole lists and print them on failure.
std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& key : keys) {
    out += std::to_string(static_cast<int>(key.kind));
    // The += returns the string itself, so the colon is in place before the character is appended.
    // Only inserted characters are written; for other kinds key.c is ignored.
    if (key.kind == Kind::kInsert) text::append_utf8(out += ':', key.c);
    out += ' ';
  }
  return out;
}

// Builds the expected side of a comparison: the plain keys first, then one insertion for each
// character of the text. A key between two letters cannot be expressed this way and needs the list
// form.
std::string describe(std::vector<Kind> kinds, const std::string& inserted = "") {
  std::vector<Key> keys;
  for (Kind kind : kinds) keys.push_back(Key{kind});
  for (size_t pos = 0; pos < inserted.size();)
    keys.push_back(Key{Kind::kInsert, text::next_code_point(inserted, pos)});
  return describe(keys);
}

TEST(KeyDecoder, TurnsWhatTerminalsSendIntoKeys) {
  const struct {
    const char* typed;
    // An empty list means that the sequence is swallowed whole: Up must not leave "[A" in the
    // line, nor Alt-x an "x". Modifiers are ignored, so "1;5C" is still Right, and a number is
    // read to its end, so "15~" is not taken for "1~".
    std::vector<Kind> keys;
  } cases[] = {
      {"\x1b[D", {Kind::kLeft}},
      {"\x1bOD", {Kind::kLeft}},
      {"\x1b[C", {Kind::kRight}},
      {"\x1b[1;5C", {Kind::kRight}},
      {"\x1b[H", {Kind::kHome}},
      {"\x1bOH", {Kind::kHome}},
      {"\x1b[1~", {Kind::kHome}},
      {"\x1b[7~", {Kind::kHome}},
      {"\x1b[F", {Kind::kEnd}},
      {"\x1bOF", {Kind::kEnd}},
      {"\x1b[4~", {Kind::kEnd}},
      {"\x1b[8~", {Kind::kEnd}},
      {"\x1b[3~", {Kind::kEraseAt}},
      {"\x1b[3;2~", {Kind::kEraseAt}},
      {"\x01", {Kind::kHome}},
      {"\x05", {Kind::kEnd}},
      {"\x02", {Kind::kLeft}},
      {"\x06", {Kind::kRight}},
      {"\x7f", {Kind::kEraseBefore}},
      {"\x08", {Kind::kEraseBefore}},
      {"\x04", {Kind::kEraseOrEnd}},
      {"\x15", {Kind::kEraseToStart}},
      {"\x0b", {Kind::kEraseToEnd}},
      {"\x17", {Kind::kEraseWord}},
      {"\x0c", {Kind::kRedraw}},
      {"\r", {Kind::kEnter}},
      {"\n", {Kind::kEnter}},
      // Keys that do nothing: no history, no completion, Alt and a letter,
      // other function keys, control characters of either set.
      {"\x1b[A", {}},
      {"\x1b[B", {}},
      {"\x1bOA", {}},
      {"\x1b[6~", {}},
      {"\x1b[15~", {}},
      {"\x1bx", {}},
      {"\t", {}},
      {"\x1b[2~", {}},
      {"\xc2\x85", {}},
      {"\x1b[200~", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(describe(keys_of(c.typed)), describe(c.keys));
  }
}

TEST(KeyDecoder, TextAroundSequencesIsTextAndEndsThem) {
  // The final letter D closes the sequence, so the "b" after it is text again.
  EXPECT_EQ(describe(keys_of("a\x1b[Db")),
            describe(std::vector<Key>{{Kind::kInsert, 'a'}, {Kind::kLeft}, {Kind::kInsert, 'b'}}));
  // The marks a terminal puts around pasted text give no key, and the text between them is
  // inserted as if typed.
  EXPECT_EQ(describe(keys_of("\x1b[200~谢谢\x1b[201~")), describe({}, "谢谢"));
  EXPECT_EQ(describe(keys_of("\x1b[A你")), describe({}, "你"));
}

// Widths as a terminal counts them, for the characters the tests use.
int width(char32_t c) {
  // Combining marks take no column of their own, which is how the line can tell them from the
  // letter they sit on.
  if (c >= 0x300 && c <= 0x36F) return 0;
  // A coarse rule that covers the Chinese characters, the ideographic space and the full-width
  // letters used below, not a general width table.
  return c >= 0x2E80 ? 2 : 1;
}

// The result of insert is ignored, so the line needs a limit well above the text, as the callers'
// 8192 bytes are.
void type(text::LineEdit& line, const std::string& typed) {
  for (size_t pos = 0; pos < typed.size();) {
    const char32_t c = text::next_code_point(typed, pos);
    line.insert(c, width(c));
  }
}

// A step: text typed, or a key in braces.
void play(text::LineEdit& line, const std::vector<std::string>& steps) {
  // A step must match a key name exactly, one key to a step. Anything else is typed as it stands,
  // so a misspelled key name would end up in the text.
  for (const std::string& step : steps) {
    if (step == "{Left}")
      line.left();
    else if (step == "{Right}")
      line.right();
    else if (step == "{Home}")
      line.home();
    else if (step == "{End}")
      line.end();
    else if (step == "{BSpace}")
      line.erase_before();
    else if (step == "{DC}")
      line.erase_at();
    else if (step == "{C-u}")
      line.erase_to_start();
    else if (step == "{C-k}")
      line.erase_to_end();
    else if (step == "{C-w}")
      line.erase_word();
    else
      type(line, step);
  }
}

TEST(LineEdit, KeysEditWholeCharacters) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
    std::string text;
    int cursor_column;
  } cases[] = {
      {"left then a letter", {"B", "{Left}", "A"}, "AB", 1},
      {"Backspace over Chinese", {"谢谢", "{BSpace}", "你好"}, "谢你好", 6},
      {"Backspace at the first character", {"谢b", "{Left}", "{BSpace}"}, "b", 0},
      {"Backspace over full-width letters", {"ＡＢ", "{BSpace}", "Ｃ"}, "ＡＣ", 4},
      {"left across a wide character", {"你好", "{Left}", "X"}, "你X好", 3},
      {"left across a letter and its mark", {"cafe\u0301", "{Left}", "X"}, "cafXe\u0301", 4},
      {"Backspace erases a letter with its mark", {"cafe\u0301\u0302", "{BSpace}"}, "caf", 3},
      {"Delete erases a letter with its mark", {"e\u0301x", "{Home}", "{DC}"}, "x", 0},
      {"a mark typed after the cursor moved joins the letter before",
       {"ab", "{Left}", "\u0301"},
       "a\u0301b",
       1},
      {"a mark at the start stands alone", {"\u0301a", "{Home}", "{Right}"}, "\u0301a", 0},
      {"Home and End", {"bc", "{Home}", "a", "{End}", "d"}, "abcd", 4},
      {"nothing before the start or past the end",
       {"a", "{Home}", "{Left}", "{BSpace}", "{End}", "{Right}", "{DC}"},
       "a",
       1},
      {"Ctrl-U erases to the start", {"abc def", "{Left}", "{Left}", "{Left}", "{C-u}"}, "def", 0},
      {"Ctrl-K erases to the end", {"abc def", "{Left}", "{Left}", "{Left}", "{C-k}"}, "abc ", 4},
      {"Ctrl-W erases the word before", {"你好 世界", "{C-w}"}, "你好 ", 5},
      {"Ctrl-W erases the spaces, then the word", {"ab cd  ", "{C-w}"}, "ab ", 3},
      {"Ctrl-W stops at an ideographic space", {"谢谢\u3000早上", "{C-w}"}, "谢谢\u3000", 6},
      {"Ctrl-W in the middle keeps what follows", {"ab cd", "{Left}", "{C-w}"}, "ab d", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text::LineEdit line(8192);
    play(line, c.steps);
    EXPECT_EQ(line.text(), c.text);
    // With no prompt and 80 columns these short texts stay on the first row, so the column alone
    // gives the cursor's position.
    EXPECT_EQ(line.cursor_place({}, 80).column, c.cursor_column);
  }
}

// The limit counts UTF-8 bytes, not characters or columns. A refused insertion leaves the line
// unchanged, so a shorter character may still fit afterwards: "b" is accepted after "谢" and the
// mark were turned away.
TEST(LineEdit, NeverHoldsMoreThanItsLimitInBytes) {
  text::LineEdit line(5);
  EXPECT_TRUE(line.insert('a', 1));
  EXPECT_TRUE(line.insert(U'谢', 2));   // 4 bytes
  EXPECT_FALSE(line.insert(U'谢', 2));  // would be 7
  EXPECT_FALSE(line.insert(0x301, 0));  // would be 6
  EXPECT_TRUE(line.insert('b', 1));     // 5
  EXPECT_FALSE(line.insert('c', 1));
  EXPECT_EQ(line.text(), "a谢b");
  // Erasing "b" gives its byte back, which makes room for the "c" refused just before.
  line.erase_before();
  EXPECT_TRUE(line.insert('c', 1));
  EXPECT_EQ(line.text(), "a谢c");
}

TEST(LineEdit, PlacesFollowTheTerminalsWrapping) {
  // Widths are given one by one, not as a sum, because wrapping depends on where each wide
  // character falls.
  const std::vector<int> prompt = {2, 2, 1};  // 5 columns
  const struct {
    const char* name;
    std::string typed;
    // In "一二三" on 8 columns, the first character fills columns 5 and 6; the second needs two but
    // only one is left, so it starts row 1 and the text ends at column 4. Two steps left put the
    // cursor on the second character, at row 1, column 0, not in the gap at the end of row 0.
    int lefts;
    int columns;
    text::Place cursor;
    text::Place end;
  } cases[] = {
      {"on the first row", "ab", 0, 8, {0, 7}, {0, 7}},
      {"a row filled exactly ends at the next row's start", "abc", 0, 8, {1, 0}, {1, 0}},
      {"a wide character that does not fit starts the next row", "一二三", 0, 8, {1, 4}, {1, 4}},
      {"the cursor on a wide character at the next row's start", "一二三", 2, 8, {1, 0}, {1, 4}},
      {"the cursor at the end of the first row", "一二三", 3, 8, {0, 5}, {1, 4}},
      {"a mark takes no column", "e\u0301e\u0301", 1, 8, {0, 6}, {0, 7}},
      {"the cursor on a character after a full row", "abcd", 1, 8, {1, 0}, {1, 1}},
      {"several rows", "abcdefghijklmnop", 0, 8, {2, 5}, {2, 5}},
      {"a prompt wider than the screen", "a", 0, 4, {1, 2}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text::LineEdit line(8192);
    type(line, c.typed);
    // The cursor moves only after all the text is typed, so the end place must stay where it was
    // while the cursor place follows.
    for (int i = 0; i < c.lefts; ++i) line.left();
    const text::Place cursor = line.cursor_place(prompt, c.columns);
    const text::Place end = line.end_place(prompt, c.columns);
    EXPECT_EQ(cursor.row, c.cursor.row);
    EXPECT_EQ(cursor.column, c.cursor.column);
    EXPECT_EQ(end.row, c.end.row);
    EXPECT_EQ(end.column, c.end.column);
  }
}

}  // namespace
