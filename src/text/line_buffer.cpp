#include "text/line_buffer.h"

#include <algorithm>

#include "text/unicode.h"

namespace text {

void LineBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const bool ends_line = lf != std::string_view::npos;
    add_piece(bytes.substr(0, ends_line ? lf : bytes.size()), ends_line);
    bytes.remove_prefix(ends_line ? lf + 1 : bytes.size());
  }
}

// One byte more than the limit is kept, so that the CR of a CR LF line of
// exactly the limit is still there to be stripped rather than cut off.
void LineBuffer::add_piece(std::string_view piece, bool ends_line) {
  const size_t kept = max_line_bytes_ + 1;
  const size_t room = kept - std::min(current_.size(), kept);
  current_.append(piece.substr(0, room));
  if (piece.size() > room) current_truncated_ = true;
  if (ends_line) complete_.push_back(finish_current());
}

InputLine LineBuffer::finish_current() {
  InputLine line{std::move(current_), current_truncated_};
  current_.clear();
  current_truncated_ = false;
  // CR LF; in a line cut short, the last byte kept does not end it.
  if (!line.truncated && !line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.size() > max_line_bytes_) {
    line.truncated = true;
    line.text.resize(max_line_bytes_);
  }
  if (line.truncated) line.text.resize(cut_at_character(line.text, line.text.size()).size());
  return line;
}

std::optional<InputLine> LineBuffer::take_line() {
  if (complete_.empty()) return std::nullopt;
  InputLine line = std::move(complete_.front());
  complete_.pop_front();
  return line;
}

std::optional<InputLine> LineBuffer::take_rest() {
  if (current_.empty() && !current_truncated_) return std::nullopt;
  return finish_current();
}

}  // namespace text
