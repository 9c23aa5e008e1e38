/*
 * Creates, reads and replaces private files through POSIX calls, reporting failures as FileError.
 * Scoped objects hold the umask, the descriptors and the temporary file, so a throw part-way still
 * restores or removes them. Replacement writes a temporary file beside the target, then flushes,
 * closes and renames it, so whoever opens the path finds the old content or the new, not a
 * mixture.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"

namespace platform {

namespace {

constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Call it right after the failed call: anything in between could change errno.
[[noreturn]] void fail(const std::string& path) {
  throw FileError(path, errno);
}

// While alive, the umask grants nothing to group or others, so a mode given
// at creation is the mode the object gets.
class PrivateUmask {
 public:
  // The umask belongs to the whole process, so other threads creating files meanwhile get it too.
  PrivateUmask() : saved_(::umask(077)) {}
  ~PrivateUmask() { ::umask(saved_); }
  PrivateUmask(const PrivateUmask&) = delete;
  PrivateUmask& operator=(const PrivateUmask&) = delete;

 private:
  mode_t saved_;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close can be reported.
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when close failed, so the destructor cannot close a number that has since been
    // reused.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Deletes the temporary file unless the rename took it over.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Purely textual: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links so the real file is replaced, not the link.
std::string resolve_links(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (errno == ENOENT) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) fail(path);  // a dangling link
    return path;
  }
  fail(path);
}

void write_all(int fd, const std::string& content, const std::string& path) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path);
    // A write may take only part: if 4096 of 10000 bytes went out, the next one starts at 4096
    // with 5904 left.
    done += static_cast<size_t>(n);
  }
}

void sync_dir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: not every file system allows it
}

}  // namespace

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  throw FileError("~", ENOENT);
}

std::string expand_home(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  // Only the '~' is dropped: with home "/home/u", "~/k" becomes "/home/u/k".
  return home_dir() + std::string(path.substr(1));
}

void make_private_dirs(const std::string& path) {
  PrivateUmask umask_guard;
  std::vector<std::string> prefixes;
  // Starting at 1 skips the leading slash: "/a/b/c" yields "/a" and "/a/b", and the full path
  // follows, so parents are made first.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    prefixes.push_back(path.substr(0, slash));
  prefixes.push_back(path);
  for (const std::string& dir : prefixes) {
    // Doubled or trailing slashes yield prefixes such as "/a/", already covered by "/a".
    if (dir.empty() || dir.back() == '/') continue;
    if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) == 0 || errno == EEXIST) continue;
    fail(dir);
  }
  // mkdir reports EEXIST for a plain file as well, so only this check shows that the path leads to
  // a folder.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail(path);
  if (!S_ISDIR(st.st_mode)) throw FileError(path, ENOTDIR);
}

void create_private_file_if_missing(const std::string& path) {
  PrivateUmask umask_guard;
  // O_EXCL makes the test and the creation one step; an existing file keeps its content and mode.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE));
  if (fd.get() >= 0) {
    if (fd.close() != 0) fail(path);
    return;
  }
  if (errno != EEXIST) fail(path);
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(path);
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void replace_file_atomically(const std::string& path, const std::string& content) {
  const std::string target = resolve_links(path);
  const std::string dir = parent_of(target);
  // Same folder as the target, because rename cannot cross file systems.
  std::string temp = target + ".tmp-XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600 whatever the umask
  if (fd.get() < 0) fail(temp);
  TempFileGuard guard(temp);
  write_all(fd.get(), content, temp);
  // Flushed before the rename, or a crash could leave the target's name on incomplete content.
  if (::fsync(fd.get()) != 0) fail(temp);
  if (fd.close() != 0) fail(temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(target);
  // The temporary name is gone after the rename, so the guard must not unlink it.
  guard.release();
  sync_dir(dir);
}

}  // namespace platform
