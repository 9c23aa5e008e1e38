// Reader and writer for env files of NAME=value lines. The reader accepts
// blank lines, # comments, an `export` prefix, spaces around '=', and single-
// or double-quoted values; it skips any line it cannot read. The writer edits
// one entry and leaves every other byte of the file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct EnvAssignment {
  std::string name;
  std::string value;
  size_t value_begin;  // the value as written (quotes included) spans
  size_t value_end;    // [value_begin, value_end) of the line
};

// One line without its line break; nothing for blank, comment or malformed lines.
std::optional<EnvAssignment> parse_env_line(std::string_view line);

// Every assignment of the content, in file order.
std::vector<std::pair<std::string, std::string>> parse_env(std::string_view content);

// The content with every assignment of `name` given `value`, or with
// NAME=value added as a last line when there is none.
std::string with_env_entry(std::string_view content, std::string_view name, std::string_view value);

// Sets the file's variables in the process environment. A variable that the
// environment already holds keeps its value (later lines of the file win
// among themselves). A missing file loads nothing.
void load_env_file(const std::string& path);

// Gives `name` the value `value` in the file, atomically.
void write_env_entry(const std::string& path, std::string_view name, std::string_view value);

}  // namespace platform
