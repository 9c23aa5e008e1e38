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

// $HOME when it is an absolute path; otherwise (unset, empty or relative)
// the password database's home. On Windows, %USERPROFILE%.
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

// The folder that holds the file `path` leads to (links followed): where its
// lock and temporary files are made.
std::string folder_of(const std::string& path);

// Whether the user may create files in `folder`, by its permissions (on
// Windows, its access list) and whether its file system takes writes.
// Nothing is created.
bool can_create_files_in(const std::string& folder);

// The lock that runs editing one file share: an exclusive lock on
// lock_file_of(path), a file only the user can open (mode 0600, or on
// Windows an access list for the user alone), so that no other account can
// hold it. Held while the object lives.
// The ".lock" file beside the file that `path` leads to (links followed).
std::string lock_file_of(const std::string& path);

class FileLock {
 public:
  // The lock, or nothing while another process holds it. A lock file that
  // is not the user's is refused (FileError, kNotTheUsers).
  static std::optional<FileLock> try_take(const std::string& path);
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = NO_HANDLE; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  static constexpr long long NO_HANDLE = -1;
  explicit FileLock(long long handle) : handle_(handle) {}
  long long handle_;  // a descriptor, or a HANDLE on Windows
};

// Gives the file the content `edit` makes of its current one ("" when it does
// not exist): a private temporary file beside the target, flushed to disk and
// renamed over it. A content larger than `max_bytes` is refused (kTooLarge)
// before anything is written; every failure names `path`. A symbolic link is
// followed, so the file it names is replaced and the link stays. The caller
// holds the file's lock from before the read to after the rename, and the
// stop signals wait until the temporary file is gone, so a secret never
// stays behind in one.
void update_file_atomically(const std::string& path, size_t max_bytes,
                            const std::function<std::string(const std::string&)>& edit,
                            const FileLock& held);

// Removes the temporary files that an earlier run, killed in the middle of
// update_file_atomically, left beside `path`. The caller holds the lock, so
// the temporary file of a run that is writing now is never taken for stale.
void remove_stale_temp_files(const std::string& path, const FileLock& held);

// Refuses a file whose content someone else could choose, as OpenSSH's strict
// modes do: the file (links followed), every real folder from it up to
// `home` (or up to the root when it lies outside), and the folders the path
// itself passes through up to `home`, must belong to the user or the
// administrator (root, SYSTEM, Administrators), and none may be writable by
// anyone else; a folder with the sticky bit is exempt from the second rule.
// Missing parts are skipped. Throws FileError (kOthersCanWrite, kNotTheUsers
// or kDanglingLink) naming the first path that fails.
void check_private(const std::string& path, const std::string& home);

// Whether anyone but the user can read the file (links followed).
bool others_can_read(const std::string& path);

// The shell command a user types to make `path` theirs alone, for advice;
// the path is quoted where the shell would split or expand it.
std::string private_access_command(const std::string& path, bool is_folder);

}  // namespace platform
