/*
 * Parses env text line by line and rewrites a single entry in place, with file loading and locked
 * saving built on top. Reading and rewriting share the same line splitter and parse_env_line, so
 * the span the parser reports for a value is exactly what with_env_entry cuts out and replaces.
 * Loading refuses UTF-16, collapses repeated names to the last value and hands the result to the
 * process environment. Saving takes the lock first, then computes the new content inside the
 * atomic update's callback.
 */
#include "apikey/env_file.h"

#include <chrono>
#include <map>

#include "dialogue/dialogue.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace apikey {

namespace {

constexpr std::string_view EXPORT_PREFIX = "export";
// Notepad before Windows 10 1903 and PowerShell 5.1's -Encoding UTF8 begin a
// file with it; the first line is read past it and a rewrite keeps it.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// PowerShell 5.1's `>` and Out-File write UTF-16 with one of these marks.
constexpr std::string_view UTF16_LE_BOM = "\xFF\xFE";
constexpr std::string_view UTF16_BE_BOM = "\xFE\xFF";
// Pause between two attempts at the lock; with a ten-second limit that makes at most about 500
// attempts.
constexpr long LOCK_RETRY_MS = 20;
// A wait longer than this is worth a word on standard error.
constexpr auto QUIET_WAIT = std::chrono::seconds(1);

// Carriage return is not a blank here, so skipping blanks never steps over a line break.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Digits are allowed only after the first character: A1 is a name, 1A is not.
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

size_t skip_blanks(std::string_view s, size_t pos) {
  while (pos < s.size() && is_blank(s[pos])) ++pos;
  return pos;
}

// Reads a value in single quotes: taken literally up to the closing quote.
std::optional<std::pair<std::string, size_t>> read_single_quoted(std::string_view s, size_t pos) {
  // A backslash has no meaning here, so a single-quoted value cannot contain a single quote. For
  // 'a b' at position 0 the closing quote is at 4, and the result is a b with end 5, one past the
  // quote.
  const size_t close = s.find('\'', pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(s.substr(pos + 1, close - pos - 1)), close + 1);
}

// Reads a value in double quotes, with the escapes \" \\ \n \r \t.
std::optional<std::pair<std::string, size_t>> read_double_quoted(std::string_view s, size_t pos) {
  std::string value;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '"') return std::make_pair(value, i + 1);
    // A backslash that ends the line has nothing to escape and is taken as is; the loop then runs
    // out and the value counts as unterminated.
    if (s[i] != '\\' || i + 1 == s.size()) {
      value += s[i];
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case '"':
      case '\\':
        value += e;
        break;
      default:
        // An unknown escape keeps its backslash, so "C:\dir" reads as C:\dir.
        value += '\\', value += e;
    }
  }
  // No closing quote before the end of the line: the caller drops the whole line, as values do not
  // span lines.
  return std::nullopt;
}

// Reads a bare value: up to a comment that follows white space, trailing blanks dropped.
std::pair<std::string, size_t> read_bare(std::string_view s, size_t pos) {
  // A '#' starts a comment only after a blank: a#b is a value in full, while "a #b" gives a with
  // end 1, leaving the blanks and the comment outside the span. The look-back may reach before
  // pos, so in "A= #b" the value is empty.
  size_t end = pos;
  while (end < s.size() && !(s[end] == '#' && end > 0 && is_blank(s[end - 1]))) ++end;
  while (end > pos && is_blank(s[end - 1])) --end;
  return {std::string(s.substr(pos, end - pos)), end};
}

// Lists what may be written without quotes. An empty value, blanks, quotes, '#', '=' and non-ASCII
// bytes all fail the test and get quoted.
bool is_bare_safe(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const bool ok = is_name_char(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '+' ||
                    c == '@' || c == ',';
    if (!ok) return false;
  }
  return true;
}

// The inverse of read_double_quoted: what is escaped here is what that reader undoes. Line breaks
// must be escaped, or the splitter would cut the value in two; a"b is written as "a\"b".
std::string format_value(std::string_view value) {
  if (is_bare_safe(value)) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

// Both views point into the content that was split, so it must outlive the lines.
struct Line {
  std::string_view text;  // without its line break
  std::string_view eol;   // "\n", "\r\n", "\r" or "" for a last line without one
};

// LF, CR LF and a lone CR each end a line, for the reader and the writer
// alike: a value never runs on across a bare CR.
std::vector<Line> split_keeping_eol(std::string_view content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t brk = content.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.push_back({content.substr(start), {}});
      break;
    }
    // Looks one byte ahead so that CR LF counts as one break; "a\r\nb" gives two lines, not three
    // with an empty one between.
    const bool crlf = content[brk] == '\r' && brk + 1 < content.size() && content[brk + 1] == '\n';
    const size_t eol_size = crlf ? 2 : 1;
    lines.push_back({content.substr(start, brk - start), content.substr(brk, eol_size)});
    start = brk + eol_size;
  }
  return lines;
}

void refuse_utf16(std::string_view content, const std::string& path);

// Returns a suffix of the content; with_env_entry relies on this to find the mark's length from
// the difference in size.
std::string_view without_bom(std::string_view content) {
  if (content.starts_with(UTF8_BOM)) content.remove_prefix(UTF8_BOM.size());
  return content;
}

}  // namespace

bool is_utf16(std::string_view content) {
  return content.starts_with(UTF16_LE_BOM) || content.starts_with(UTF16_BE_BOM);
}

namespace {

// Adding an entry here would put single-byte text into a two-byte encoding, so the file is refused
// rather than parsed.
void refuse_utf16(std::string_view content, const std::string& path) {
  if (is_utf16(content)) throw platform::FileError(path, platform::FileError::Problem::kUtf16);
}

}  // namespace

std::optional<EnvAssignment> parse_env_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t pos = skip_blanks(line, 0);
  if (pos == line.size() || line[pos] == '#') return std::nullopt;
  // The word is a prefix only when a blank follows it: "export A=1" assigns A, while "export=1"
  // assigns a variable named export.
  if (line.substr(pos, EXPORT_PREFIX.size()) == EXPORT_PREFIX &&
      pos + EXPORT_PREFIX.size() < line.size() && is_blank(line[pos + EXPORT_PREFIX.size()]))
    pos = skip_blanks(line, pos + EXPORT_PREFIX.size());
  const size_t name_begin = pos;
  if (pos == line.size() || !is_name_start(line[pos])) return std::nullopt;
  while (pos < line.size() && is_name_char(line[pos])) ++pos;
  std::string name(line.substr(name_begin, pos - name_begin));
  pos = skip_blanks(line, pos);
  if (pos == line.size() || line[pos] != '=') return std::nullopt;
  pos = skip_blanks(line, pos + 1);

  std::optional<std::pair<std::string, size_t>> value;
  if (pos < line.size() && line[pos] == '\'') {
    value = read_single_quoted(line, pos);
  } else if (pos < line.size() && line[pos] == '"') {
    value = read_double_quoted(line, pos);
  } else {
    value = read_bare(line, pos);
  }
  if (!value) return std::nullopt;
  // After a quoted value only a comment may follow; anything else is a typo
  // the reader must not guess at.
  const size_t rest = skip_blanks(line, value->second);
  if (rest < line.size() && line[rest] != '#') return std::nullopt;
  // The offsets count from the start of the line, quotes included: in "A = 'x y' # c" the span is
  // [4, 9).
  return EnvAssignment{std::move(name), std::move(value->first), pos, value->second};
}

std::vector<std::pair<std::string, std::string>> parse_env(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Line& line : split_keeping_eol(without_bom(content))) {
    if (auto a = parse_env_line(line.text))
      entries.emplace_back(std::move(a->name), std::move(a->value));
  }
  return entries;
}

std::string with_env_entry(std::string_view content, std::string_view name,
                           std::string_view value) {
  const std::string formatted = format_value(value);
  const std::string_view body = without_bom(content);
  // Starts with the byte-order mark if there is one, otherwise empty.
  std::string out(content.substr(0, content.size() - body.size()));
  out.reserve(content.size() + name.size() + formatted.size() + 2);
  bool replaced = false;
  bool uses_crlf = false;
  const std::vector<Line> lines = split_keeping_eol(body);
  for (const Line& line : lines) {
    uses_crlf = uses_crlf || line.eol == "\r\n";
    const auto a = parse_env_line(line.text);
    // No early exit: every assignment of the name is changed, so a later duplicate cannot bring
    // the old value back on loading. A malformed line with that name does not match and is copied
    // unchanged.
    if (a && a->name == name) {
      out.append(line.text.substr(0, a->value_begin));
      out.append(formatted);
      const std::string_view rest = line.text.substr(a->value_end);
      if (!rest.empty() && rest.front() == '#') out += ' ';  // keep the comment a comment
      out.append(rest);
      replaced = true;
    } else {
      out.append(line.text);
    }
    out.append(line.eol);
  }
  if (replaced) return out;
  // One CR LF line anywhere is enough for the added line to end the same way; an empty file gets
  // LF.
  const std::string_view eol = uses_crlf ? "\r\n" : "\n";
  // Without this break the new entry would run on from the last line: "A=1" plus B=2 must become
  // "A=1\nB=2\n", not "A=1B=2".
  if (!lines.empty() && lines.back().eol.empty()) out.append(eol);
  out.append(name);
  out.append("=");
  out.append(formatted);
  out.append(eol);
  return out;
}

void load_env_file(const std::string& path) {
  const std::optional<std::string> content =
      platform::read_file_if_exists(path, MAX_ENV_FILE_BYTES);
  if (!content) return;
  refuse_utf16(*content, path);
  std::map<std::string, std::string> last_values;
  // Entries come in file order, so overwriting leaves the last one: A=1 followed by A=2 loads 2.
  for (auto& [name, value] : parse_env(*content)) last_values[name] = std::move(value);
  platform::add_missing_variables(last_values);
}

platform::FileLock take_env_lock(const std::string& path) {
  // A steady clock, so setting the system time neither shortens nor stretches the wait.
  const auto start = std::chrono::steady_clock::now();
  bool noted = false;
  for (;;) {
    if (std::optional<platform::FileLock> lock = platform::FileLock::try_take(path))
      return std::move(*lock);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Checked only after a failed attempt, so the lock is tried at least once.
    if (waited >= LOCK_WAIT_LIMIT)
      throw platform::FileError(platform::lock_file_of(path),
                                platform::FileError::Problem::kLockHeld);
    if (!noted && waited >= QUIET_WAIT) {
      dialogue::print_error_line(LOCK_WAIT_NOTE);
      noted = true;
    }
    platform::sleep_interruptibly(LOCK_RETRY_MS);
  }
}

void write_env_entry(const std::string& path, std::string_view name, std::string_view value) {
  // Held until the function returns, so reading the old content and replacing the file happen
  // under one lock.
  const platform::FileLock lock = take_env_lock(path);
  platform::update_file_atomically(
      path, MAX_ENV_FILE_BYTES,
      [&](const std::string& content) {
        // Throwing from the callback means no new content is ever returned for the file.
        refuse_utf16(content, path);
        return with_env_entry(content, name, value);
      },
      lock);
}

}  // namespace apikey
