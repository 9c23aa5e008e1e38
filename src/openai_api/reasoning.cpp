#include "openai_api/reasoning.h"

#include <initializer_list>

#include "text/display.h"
#include "text/unicode.h"

namespace openai_api {

namespace {

constexpr std::string_view THINK_OPEN = "<think>";
constexpr std::string_view THINK_CLOSE = "</think>";
// gpt-oss's Harmony format: <|channel|>NAME<|message|>BODY<|end|>, each
// segment perhaps opened by <|start|>ROLE; the answer is the "final" one.
constexpr std::string_view MARK_BEGIN = "<|";
constexpr std::string_view START = "<|start|>";
constexpr std::string_view CHANNEL = "<|channel|>";
constexpr std::string_view MESSAGE = "<|message|>";
constexpr std::string_view END = "<|end|>";
constexpr std::string_view RETURN = "<|return|>";
constexpr std::string_view CALL = "<|call|>";
constexpr std::string_view FINAL_CHANNEL = "final";

constexpr size_t npos = std::string_view::npos;

size_t skip_space(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    size_t next = pos;
    if (!text::is_unicode_space(text::next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

// Past the white space and the characters shown as nothing (a byte-order
// mark, a zero-width space) that may stand before a block.
size_t skip_blank(std::string_view text, size_t pos) {
  for (;;) {
    const size_t next = text::skip_invisible(text, skip_space(text, pos));
    if (next == pos) return pos;
    pos = next;
  }
}

// What follows the reasoning, without the white space that set it apart.
Answer answer_after(std::string_view rest) {
  const size_t start = skip_space(rest, 0);
  if (start == rest.size()) return {"", true};
  return {std::string(rest.substr(start)), false};
}

// Where the first of `marks` begins at or after `from` (npos for none), and
// which it is. Each "<|" is looked at once, so a walk over many segments
// stays linear.
size_t find_mark(std::string_view text, size_t from, std::initializer_list<std::string_view> marks,
                 std::string_view& found) {
  for (size_t at = text.find(MARK_BEGIN, from); at != npos;
       at = text.find(MARK_BEGIN, at + MARK_BEGIN.size())) {
    for (const std::string_view mark : marks) {
      if (text.substr(at).starts_with(mark)) {
        found = mark;
        return at;
      }
    }
  }
  return npos;
}

// An answer given straight after the reasoning ends with the mark that
// closes a Harmony message, where the server left it.
std::string_view without_closing_mark(std::string_view answer) {
  size_t end = answer.size();
  while (end > 0 && (answer[end - 1] == ' ' || answer[end - 1] == '\t' || answer[end - 1] == '\n' ||
                     answer[end - 1] == '\r'))
    --end;
  for (const std::string_view mark : {RETURN, END}) {
    if (answer.substr(0, end).ends_with(mark)) return answer.substr(0, end - mark.size());
  }
  return answer;
}

// The channel a header names: "analysis", "final", or "commentary" from
// "commentary to=functions.x <|constrain|>json".
std::string_view channel_name(std::string_view header) {
  const size_t end = header.find_first_of(" <");
  return header.substr(0, end);
}

Answer harmony_answer(std::string_view text) {
  std::string_view found;
  size_t pos = 0;
  for (;;) {
    pos = skip_space(text, pos);
    if (pos == text.size()) return {"", true};
    std::string_view channel;
    if (text.substr(pos).starts_with(START)) {
      // The role ("assistant") runs to the next mark.
      pos = text.find(MARK_BEGIN, pos + START.size());
      if (pos == npos) return {"", true};
      // A message with no channel is the answer.
      if (text.substr(pos).starts_with(MESSAGE)) channel = FINAL_CHANNEL;
    }
    if (channel.empty()) {
      // No more reasoning: the answer follows directly.
      if (!text.substr(pos).starts_with(CHANNEL))
        return answer_after(without_closing_mark(text.substr(pos)));
      const size_t header = pos + CHANNEL.size();
      pos = find_mark(text, header, {MESSAGE}, found);
      if (pos == npos) return {"", true};
      channel = channel_name(text.substr(header, pos - header));
    }
    const size_t body = pos + MESSAGE.size();
    const size_t end = find_mark(text, body, {END, RETURN, CALL}, found);
    if (channel == FINAL_CHANNEL)
      return answer_after(text.substr(body, end == npos ? npos : end - body));
    if (end == npos) return {"", true};
    pos = end + found.size();
  }
}

}  // namespace

Answer answer_of(std::string_view content) {
  const std::string_view rest = content.substr(skip_blank(content, 0));
  if (rest.starts_with(THINK_OPEN)) {
    const size_t close = rest.find(THINK_CLOSE, THINK_OPEN.size());
    if (close == npos) return {"", true};
    return answer_after(rest.substr(close + THINK_CLOSE.size()));
  }
  if (rest.starts_with(CHANNEL) || rest.starts_with(START)) return harmony_answer(rest);
  // The template opened the block in the prompt: the content starts inside it.
  const size_t close = content.find(THINK_CLOSE);
  if (close != npos && content.substr(0, close).find(THINK_OPEN) == npos)
    return answer_after(content.substr(close + THINK_CLOSE.size()));
  return {std::string(content), false};
}

}  // namespace openai_api
