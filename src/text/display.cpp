#include "text/display.h"

#include "text/unicode.h"

namespace text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Controls a terminal acts on instead of showing (TAB and LF are shown as
// the layout they mean).
bool is_terminal_control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
}

// Marks that reorder the text around them, so that what the learner reads is
// not what was sent: the bidirectional embeddings, overrides and isolates,
// and the left-to-right, right-to-left and Arabic letter marks. (The joiners,
// variation selectors and tags that emoji sequences need are not among them.)
bool is_direction_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool is_paragraph_break(char32_t c) {
  return c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string displayable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c == '\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      out += '\n';
    } else if (is_paragraph_break(c)) {
      out += '\n';
    } else {
      append_utf8(out, is_terminal_control(c) || is_direction_control(c) ? REPLACEMENT : c);
    }
  }
  return out;
}

}  // namespace text
