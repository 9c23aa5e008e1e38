// Reader and writer for env files of NAME=value lines. The reader accepts
// blank lines, # comments, an `export` prefix, spaces around '=', and single-
// or double-quoted values; it skips any line it cannot read. The writer edits
// one entry and leaves every other byte of the file as it was. LF, CR LF and
// a lone CR all end a line. A leading UTF-8 byte-order mark is read past and
// kept on a rewrite; a UTF-16 file (by its mark) is neither read nor written.
// Neither reads a file over MAX_ENV_FILE_BYTES.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace apikey {

// Far beyond any real env file; a larger one is refused before it is read.
inline constexpr size_t MAX_ENV_FILE_BYTES = 1024 * 1024;

struct EnvAssignment {
  std::string name;
  std::string value;
  size_t value_begin;  // the value as written (quotes included) spans
  size_t value_end;    // [value_begin, value_end) of the line
};

// Whether the content begins with a UTF-16 byte-order mark (either order).
bool is_utf16(std::string_view content);

// One line without its line break; nothing for blank, comment or malformed lines.
std::optional<EnvAssignment> parse_env_line(std::string_view line);

// Every assignment of the content, in file order.
std::vector<std::pair<std::string, std::string>> parse_env(std::string_view content);

// The content with every assignment of `name` given `value`, or with
// NAME=value added as a last line when there is none.
std::string with_env_entry(std::string_view content, std::string_view name, std::string_view value);

// Sets the file's variables in the process environment. A variable that the
// environment already holds with a value keeps it; an empty one takes the
// file's (later lines of the file win among themselves). A missing file
// loads nothing; a UTF-16 one throws FileError (kUtf16). Takes time linear in
// the file's size.
void load_env_file(const std::string& path);

// Said once when another run has held the env file's lock for a second.
inline constexpr std::string_view LOCK_WAIT_NOTE =
    "お知らせ: ほかに実行中のプログラムが設定ファイルを使っています。終わるまで待っています"
    "（Ctrl-C で中止できます）。";

// A run holds the lock for the milliseconds of a write; one held longer
// than this is held by something that will not let go.
inline constexpr std::chrono::seconds LOCK_WAIT_LIMIT{10};

// The env file's lock, waited for: after a second LOCK_WAIT_NOTE goes to
// standard error; a signal ends the wait (Interrupted), and so does
// LOCK_WAIT_LIMIT (FileError kLockHeld, naming the lock file).
platform::FileLock take_env_lock(const std::string& path);

// Gives `name` the value `value` in the file, atomically and under the
// file's lock, so concurrent runs keep each other's entries. A UTF-16 file
// is left as it is (FileError, kUtf16).
void write_env_entry(const std::string& path, std::string_view name, std::string_view value);

}  // namespace apikey
