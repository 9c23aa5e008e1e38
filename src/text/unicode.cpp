/*
 * Decodes and encodes UTF-8 one code point at a time, and builds trimming, line splitting and
 * lower-casing on that. The loops share next_code_point, which moves the position forward by at
 * least one byte even on malformed input, so they end. trim and split_lines slice the original
 * bytes at the positions around each decode and so keep malformed bytes, whereas valid_utf8
 * encodes the decoded values anew.
 */
#include "text/unicode.h"

#include "platform/case_mapping.h"

namespace text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return platform::simple_lower(c);
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// `pos` must be inside the text: the first byte is read without a check.
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len = 0;
  char32_t c = 0;
  // The smallest value that needs this length; anything below it is an overlong form, such as C0
  // 80 for zero.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  }
  // A zero length means a stray continuation byte or one from 0xF8 up. The size test keeps the
  // loop below from reading past the end.
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return REPLACEMENT;
  }
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E3
      // 41 gives U+FFFD and then 'A'.
      ++pos;
      return REPLACEMENT;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return REPLACEMENT;
  }
  pos += len;
  return c;
}

// Does not validate `c`, so a surrogate would be encoded as it stands. U+3042 becomes E3 81 82.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view cut_at_character(std::string_view text, size_t max_bytes) {
  const std::string_view head = text.substr(0, max_bytes);
  // Ends one past the last byte that is not a continuation.
  size_t lead = head.size();
  while (lead > 0 && is_continuation(static_cast<unsigned char>(head[lead - 1]))) --lead;
  if (lead == 0) return head;  // no lead byte at all: nothing to keep whole
  const auto b = static_cast<unsigned char>(head[lead - 1]);
  const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // Compares the bytes kept from the lead on with the length it announces: 61 E3 81 82 cut to 3
  // keeps two of three, so only 61 is returned.
  return head.size() - (lead - 1) < length ? head.substr(0, lead - 1) : head;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) append_utf8(out, next_code_point(text, pos));
  return out;
}

std::string trim(std::string_view text) {
  size_t begin = std::string_view::npos;
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    if (is_unicode_space(next_code_point(text, pos))) continue;
    if (begin == std::string_view::npos) begin = start;
    // Moves past each character that is not a space, so inner spaces stay and trailing ones fall
    // outside.
    end = pos;
  }
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t line_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t here = pos;
    const char32_t c = next_code_point(text, pos);
    if (!is_line_break(c)) continue;
    // Cuts at `here`, not `pos`, to leave out the whole break, which may take several bytes.
    lines.emplace_back(text.substr(line_start, here - line_start));
    if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    line_start = pos;
  }
  // Adds only text left after the last break: "a\n\nb" gives "a", "" and "b", while "a\n" gives
  // just "a".
  if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
  return lines;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    // A genuine U+FFFD takes three bytes, so consuming one tells a decoding failure from it.
    const bool malformed = c == REPLACEMENT && pos - start == 1;
    if (malformed) {
      out.append(text.substr(start, 1));  // keep bytes we cannot interpret
    } else {
      append_utf8(out, lower(c));
    }
  }
  return out;
}

// Bytes above 0x7F give -1 whether char is signed or not, as they fall outside each range either
// way.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace text
