// Cuts the bytes read from standard input into lines, in time linear in the
// input and in memory bounded by the line limit: bytes of a line past the
// limit are dropped as they arrive, and the line is marked as cut.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace text {

struct InputLine {
  std::string text;  // without its LF or CR LF; never a broken UTF-8 sequence at a cut
  bool truncated = false;
};

class LineBuffer {
 public:
  explicit LineBuffer(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  void append(std::string_view bytes);
  // The oldest complete line, if one has arrived.
  std::optional<InputLine> take_line();
  // At the end of input: the last line when it had no line break.
  std::optional<InputLine> take_rest();
  // Whether nothing is held: no line, and no start of one.
  bool empty() const { return complete_.empty() && current_.empty() && !current_truncated_; }

 private:
  void add_piece(std::string_view piece, bool ends_line);
  InputLine finish_current();

  size_t max_line_bytes_;
  std::deque<InputLine> complete_;
  std::string current_;
  bool current_truncated_ = false;
};

}  // namespace text
