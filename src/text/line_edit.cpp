/*
 * Decodes terminal characters into editing keys, applies edits to a line held as clusters, and
 * works out where the line falls on the screen. KeyDecoder passes one character at a time through
 * a small state machine that yields a key or nothing, so a sequence may arrive in pieces.
 * LineEdit's edits share the clusters, a cursor that indexes them and a running byte total, which
 * must change together. Screen places are recomputed from the widths on request, so no layout goes
 * stale after an edit.
 */
#include "text/line_edit.h"

#include "text/unicode.h"

namespace text {

namespace {

constexpr char32_t ESC = 0x1B;

// Holds for '@' to '_': control('A') is 1 and control('W') is 23. It has to stay constexpr because
// the results serve as case labels.
constexpr char32_t control(char letter) {
  return static_cast<char32_t>(letter - '@');
}

std::optional<Key> key(Key::Kind kind) {
  return Key{kind};
}

// What a control character does on its own.
std::optional<Key> control_key(char32_t c) {
  switch (c) {
    case control('A'):
      return key(Key::Kind::kHome);
    case control('B'):
      return key(Key::Kind::kLeft);
    case control('D'):
      return key(Key::Kind::kEraseOrEnd);
    case control('E'):
      return key(Key::Kind::kEnd);
    case control('F'):
      return key(Key::Kind::kRight);
    case control('H'):
      return key(Key::Kind::kEraseBefore);
    case control('K'):
      return key(Key::Kind::kEraseToEnd);
    case control('L'):
      return key(Key::Kind::kRedraw);
    case control('U'):
      return key(Key::Kind::kEraseToStart);
    case control('W'):
      return key(Key::Kind::kEraseWord);
    case '\r':
    case '\n':
      return key(Key::Kind::kEnter);
    // Terminals differ in what Backspace sends, 0x08 (Ctrl-H) or 0x7F, so both lead to the same
    // key.
    case 0x7F:
      return key(Key::Kind::kEraseBefore);
    default:
      return std::nullopt;
  }
}

// The keys whose sequences end in a letter (CSI or SS3, any parameters,
// such as a modifier's "1;5"): ← → Home End; ↑ and ↓ do nothing.
std::optional<Key> letter_key(char32_t final) {
  switch (final) {
    case 'C':
      return key(Key::Kind::kRight);
    case 'D':
      return key(Key::Kind::kLeft);
    case 'H':
      return key(Key::Kind::kHome);
    case 'F':
      return key(Key::Kind::kEnd);
    default:
      return std::nullopt;
  }
}

// The keys sent as CSI n ~ (Home and End in two spellings each; a bracketed
// paste's marks do nothing, the pasted text arriving as typed).
std::optional<Key> tilde_key(const std::string& parameters) {
  // Drops any modifier: "3;5" gives "3", and without a ';' find returns npos, so the whole string
  // is taken.
  const std::string first = parameters.substr(0, parameters.find(';'));
  if (first == "1" || first == "7") return key(Key::Kind::kHome);
  if (first == "4" || first == "8") return key(Key::Kind::kEnd);
  if (first == "3") return key(Key::Kind::kEraseAt);
  return std::nullopt;
}

bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == 0x3000;
}

// Wraps before drawing, not after: at 80 columns a character of width 2 at column 79 ends at row
// 1, column 2, while one at column 78 ends at column 80 of the same row. Callers must therefore
// expect a column equal to `columns`. A mark of no width never wraps.
void advance(Place& place, int width, int columns) {
  if (width > 0 && place.column + width > columns) {
    ++place.row;
    place.column = 0;
  }
  place.column += width;
}

}  // namespace

std::optional<Key> KeyDecoder::feed(char32_t c) {
  switch (state_) {
    case State::kText:
      if (c == ESC) {
        state_ = State::kEscape;
        return std::nullopt;
      }
      if (c < 0x20 || c == 0x7F) return control_key(c);
      if (c >= 0x80 && c < 0xA0) return std::nullopt;  // C1 controls are never text
      return Key{Key::Kind::kInsert, c};
    case State::kEscape:
      // Cleared as each sequence starts, so parameters left by the last one cannot change the
      // next.
      parameters_.clear();
      state_ = c == '[' ? State::kCsi : c == 'O' ? State::kSs3 : State::kText;
      return std::nullopt;  // Alt and a key: nothing
    case State::kSs3:
      state_ = State::kText;
      return letter_key(c);
    case State::kCsi:
      // Digits and ';' lie below 0x40, so they are collected until a final byte comes: "1;5" and
      // then 'C' is a right arrow.
      if (c >= 0x40 && c <= 0x7E) {
        state_ = State::kText;
        return end_csi(c);
      }
      // The cap bounds memory when no final byte comes; characters past it are dropped but still
      // swallowed as part of the sequence.
      if (parameters_.size() < 16) parameters_ += static_cast<char>(c & 0x7F);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Key> KeyDecoder::end_csi(char32_t final) {
  if (final == '~') return tilde_key(parameters_);
  return letter_key(final);
}

bool LineEdit::insert(char32_t c, int width) {
  std::string encoded;
  append_utf8(encoded, c);
  // Tested before anything is changed, so a refusal leaves line and cursor as they were.
  if (bytes_ + encoded.size() > max_bytes_) return false;
  bytes_ += encoded.size();
  // Joining adds no cluster, so the cursor stays put. At the line's start there is nothing to
  // join, and the mark becomes a cluster of its own.
  if (width == 0 && cursor_ > 0) {
    Cluster& before = clusters_[cursor_ - 1];
    before.chars += c;
    before.bytes += encoded.size();
    return true;
  }
  clusters_.insert(clusters_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                   Cluster{std::u32string(1, c), width, encoded.size()});
  ++cursor_;
  return true;
}

void LineEdit::left() {
  if (cursor_ > 0) --cursor_;
}

void LineEdit::right() {
  if (cursor_ < clusters_.size()) ++cursor_;
}

void LineEdit::home() {
  cursor_ = 0;
}

void LineEdit::end() {
  cursor_ = clusters_.size();
}

void LineEdit::erase_before() {
  if (cursor_ > 0) erase(cursor_ - 1, cursor_);
}

void LineEdit::erase_at() {
  if (cursor_ < clusters_.size()) erase(cursor_, cursor_ + 1);
}

void LineEdit::erase_to_start() {
  erase(0, cursor_);
}

void LineEdit::erase_to_end() {
  erase(cursor_, clusters_.size());
}

void LineEdit::erase_word() {
  // With "ab cd" and two spaces, the cursor at 7 goes back to 5 and then 3, leaving "ab ". Calling
  // front() relies on insert never creating a cluster without characters.
  size_t from = cursor_;
  while (from > 0 && is_space(clusters_[from - 1].chars.front())) --from;
  while (from > 0 && !is_space(clusters_[from - 1].chars.front())) --from;
  erase(from, cursor_);
}

// Erases the clusters [from, to); the cursor stays where the text after them begins.
void LineEdit::erase(size_t from, size_t to) {
  // The sizes are read from the clusters, so this must come before they are erased.
  for (size_t i = from; i < to; ++i) bytes_ -= clusters_[i].bytes;
  clusters_.erase(clusters_.begin() + static_cast<std::ptrdiff_t>(from),
                  clusters_.begin() + static_cast<std::ptrdiff_t>(to));
  // A cursor past the range moves back by its length: at 5, erasing [3, 5) puts it at 3. A cursor
  // at `from` needs no change, as in erase_at.
  if (cursor_ >= to)
    cursor_ -= to - from;
  else if (cursor_ > from)
    cursor_ = from;
}

std::string LineEdit::text() const {
  std::string out;
  out.reserve(bytes_);
  for (const Cluster& cluster : clusters_)
    for (char32_t c : cluster.chars) append_utf8(out, c);
  return out;
}

// Walks from the prompt's start because a wide character that wraps leaves a gap, so summing
// widths and dividing by `columns` would give wrong places.
Place LineEdit::place_before(size_t cluster, const std::vector<int>& prompt_widths,
                             int columns) const {
  Place place;
  for (int width : prompt_widths) advance(place, width, columns);
  for (size_t i = 0; i < cluster; ++i) advance(place, clusters_[i].width, columns);
  return place;
}

Place LineEdit::cursor_place(const std::vector<int>& prompt_widths, int columns) const {
  if (cursor_ == clusters_.size()) return end_place(prompt_widths, columns);
  Place place = place_before(cursor_, prompt_widths, columns);
  // The cursor stands where the character under it is drawn.
  const int width = clusters_[cursor_].width;
  // Looks ahead to the wrap that drawing this cluster will cause; otherwise the cursor would stay
  // at the end of the row above it.
  if (width > 0 && place.column + width > columns) return Place{place.row + 1, 0};
  return place;
}

Place LineEdit::end_place(const std::vector<int>& prompt_widths, int columns) const {
  Place place = place_before(clusters_.size(), prompt_widths, columns);
  // A full row leaves the column equal to `columns`, which is no real column, so the end moves to
  // the next row.
  if (place.column >= columns) return Place{place.row + 1, 0};
  return place;
}

}  // namespace text
