#include "text/display.h"

#include <cctype>
#include <optional>

#include "text/unicode.h"

namespace text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::string_view SECRET_KEY_MARK = "sk-";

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

// Unicode's default-ignorable code points, which a terminal shows as nothing.
bool is_invisible(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) ||
         (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// Where the secret shown from `pos` ends, if it starts there: each of its
// characters as itself or percent-encoded, invisible ones between them.
std::optional<size_t> secret_end(std::string_view text, size_t pos, std::string_view secret) {
  for (size_t k = 0; k < secret.size(); ++k) {
    if (k > 0) pos = skip_invisible(text, pos);
    if (pos < text.size() && text[pos] == secret[k]) {
      ++pos;
    } else if (percent_escape_at(text, pos) == secret[k]) {
      pos += 3;
    } else {
      return std::nullopt;
    }
  }
  return pos;
}

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '*';
}

// Where a key that starts at `pos` ends: its characters, as themselves or
// percent-encoded, and whatever a terminal shows as nothing between them,
// so that no part of it is left to show.
size_t key_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (is_key_char(text[pos])) {
      ++pos;
      continue;
    }
    if (const std::optional<char> escaped = percent_escape_at(text, pos);
        escaped && is_key_char(*escaped)) {
      pos += 3;
      continue;
    }
    const size_t past_invisible = skip_invisible(text, pos);
    if (past_invisible == pos) break;
    pos = past_invisible;
  }
  return pos;
}

}  // namespace

size_t skip_invisible(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_invisible(next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

std::optional<char> percent_escape_at(std::string_view text, size_t pos) {
  if (pos + 2 >= text.size() || text[pos] != '%') return std::nullopt;
  const int high = hex_value(text[pos + 1]), low = hex_value(text[pos + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

std::string without_secret(std::string_view shown, std::string_view secret) {
  if (secret.empty()) return std::string(shown);
  std::string out;
  out.reserve(shown.size());
  size_t pos = 0;
  while (pos < shown.size()) {
    const std::optional<size_t> end = secret_end(shown, pos, secret);
    if (end) {
      out += SECRET_MASK;
      pos = *end;
    } else {
      out += shown[pos++];
    }
  }
  return out;
}

std::string without_key_like(std::string_view shown) {
  std::string masked;
  size_t pos = 0;
  while (pos < shown.size()) {
    if (shown.substr(pos, SECRET_KEY_MARK.size()) == SECRET_KEY_MARK) {
      masked += SECRET_MASK;
      pos = key_end(shown, pos + SECRET_KEY_MARK.size());
    } else {
      masked += shown[pos++];
    }
  }
  return masked;
}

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
