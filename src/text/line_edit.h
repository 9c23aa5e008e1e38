// The line a learner edits at a terminal, and the keys that edit it, apart
// from any terminal: characters are kept as the terminal draws them, a
// character with the marks of no width after it being one, so the cursor
// never stands between a letter and its accent and Backspace erases both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace text {

// What a key (or a sequence a terminal sends for one) asks of the line.
struct Key {
  enum class Kind {
    kInsert,        // `c`
    kLeft,          // ←, Ctrl-B
    kRight,         // →, Ctrl-F
    kHome,          // Home, Ctrl-A
    kEnd,           // End, Ctrl-E
    kEraseBefore,   // Backspace
    kEraseAt,       // Delete
    kEraseOrEnd,    // Ctrl-D: Delete, or the input's end on an empty line
    kEraseToStart,  // Ctrl-U
    kEraseToEnd,    // Ctrl-K
    kEraseWord,     // Ctrl-W
    kRedraw,        // Ctrl-L
    kEnter,
  };
  Kind kind;
  char32_t c = 0;
};

// Turns the characters a terminal sends into keys: escape sequences (CSI
// and SS3, as xterm, VTE, tmux, screen and the Linux console send them) become
// one key or none; ↑, ↓, other keys and control characters do nothing.
class KeyDecoder {
 public:
  std::optional<Key> feed(char32_t c);
  // Whether a sequence has begun and not ended.
  bool in_sequence() const { return state_ != State::kText; }

 private:
  enum class State { kText, kEscape, kCsi, kSs3 };
  std::optional<Key> end_csi(char32_t final);

  State state_ = State::kText;
  std::string parameters_;
};

// A place on the screen, counted from the prompt's first row and column.
struct Place {
  int row = 0;
  int column = 0;
};

class LineEdit {
 public:
  // The line holds at most `max_bytes` bytes of UTF-8.
  explicit LineEdit(size_t max_bytes) : max_bytes_(max_bytes) {}

  // Inserts `c`, `width` columns wide, at the cursor; a mark of no width
  // joins the character before it. False, and nothing changes, when the line
  // would grow past its limit.
  bool insert(char32_t c, int width);
  void left();
  void right();
  void home();
  void end();
  void erase_before();
  void erase_at();
  void erase_to_start();
  void erase_to_end();
  // Back over spaces, then over the word before them, as a shell's Ctrl-W.
  void erase_word();

  bool empty() const { return clusters_.empty(); }
  std::string text() const;  // UTF-8

  // Where the cursor and the line's end stand after a prompt of
  // `prompt_widths` on a screen `columns` wide, with the terminal's wrapping:
  // a character that does not fit in what is left of a row starts the next.
  // A line that ends at a row's last column ends at the next row's start.
  Place cursor_place(const std::vector<int>& prompt_widths, int columns) const;
  Place end_place(const std::vector<int>& prompt_widths, int columns) const;

 private:
  struct Cluster {
    std::u32string chars;
    int width = 0;
    size_t bytes = 0;
  };
  Place place_before(size_t cluster, const std::vector<int>& prompt_widths, int columns) const;
  void erase(size_t from, size_t to);

  size_t max_bytes_;
  size_t bytes_ = 0;
  std::vector<Cluster> clusters_;
  size_t cursor_ = 0;  // in clusters
};

}  // namespace text
