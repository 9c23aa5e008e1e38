// File-system operations the key storage relies on. Everything the program
// creates is private to its owner from the first instant, whatever the umask;
// replacing a file is atomic. Failures throw platform::FileError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $HOME, or the password database's home when HOME is unset or empty.
std::string home_dir();

// `path` with a leading "~" replaced by home_dir().
std::string expand_home(std::string_view path);

// Creates `path` and its missing parents with mode 0700; existing ones stay.
void make_private_dirs(const std::string& path);

// Creates an empty file with mode 0600 unless something already exists there.
void create_private_file_if_missing(const std::string& path);

// The whole content, or nothing when the file does not exist.
std::optional<std::string> read_file_if_exists(const std::string& path);

// Writes a private temporary file beside the target, flushes it to disk and
// renames it over the target. A symbolic link is followed, so the file it
// names is replaced and the link stays.
void replace_file_atomically(const std::string& path, const std::string& content);

}  // namespace platform
