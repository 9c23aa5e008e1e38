// File-system operations the key storage relies on. Everything the program
// creates is private to its owner from the first instant, whatever the umask;
// replacing a file is atomic, and two runs of the program editing one file
// never lose each other's changes. Failures throw platform::FileError.
#pragma once

#include <cstddef>
#include <functional>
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

// The whole content, or nothing when the file does not exist. Anything but a
// regular file (links followed) is refused without blocking, and so is a
// file larger than `max_bytes`.
std::optional<std::string> read_file_if_exists(const std::string& path, size_t max_bytes);

// Gives the file the content `edit` makes of its current one ("" when it does
// not exist): a private temporary file beside the target, flushed to disk and
// renamed over it. A symbolic link is followed, so the file it names is
// replaced and the link stays. An advisory lock on the folder is held from the
// read to the rename, and the stop signals wait until the temporary file is
// gone, so a secret never stays behind in one.
void update_file_atomically(const std::string& path, size_t max_bytes,
                            const std::function<std::string(const std::string&)>& edit);

// Removes the temporary files that an earlier run, killed in the middle of
// update_file_atomically, left beside `path`.
void remove_stale_temp_files(const std::string& path);

// Who besides the owner can reach a file: through its own mode (links
// followed) or through the folder that holds it.
struct Exposure {
  bool others_can_write = false;  // the file or its folder is group- or world-writable
  bool others_can_read = false;   // the file is group- or world-readable
};
Exposure exposure_of(const std::string& path);

// The shell command a user types to make `path` theirs alone, for advice.
std::string private_access_command(const std::string& path, bool is_folder);

}  // namespace platform
