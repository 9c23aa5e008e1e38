#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {

namespace {

constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;
constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;
constexpr mode_t OTHERS_READ = S_IRGRP | S_IROTH;
constexpr std::string_view TEMP_SUFFIX = ".tmp-";
constexpr std::string_view LOCK_SUFFIX = ".lock";
constexpr size_t TEMP_RANDOM_CHARS = 6;  // what mkostemp puts in place of XXXXXX
constexpr size_t READ_CHUNK = 4096;

[[noreturn]] void fail(const std::string& path) {
  throw FileError(path, errno);
}

// While alive, the umask grants nothing to group or others, so a mode given
// at creation is the mode the object gets.
class PrivateUmask {
 public:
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
  // Hands the descriptor over; it is no longer closed here.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, so that a failing close can be reported.
  int close() {
    const int rc = ::close(fd_);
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

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// open() with mode 0600 for what it creates, whatever the umask.
int open_private(const std::string& path, int flags) {
  PrivateUmask umask_guard;
  return ::open(path.c_str(), flags, PRIVATE_FILE_MODE);
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links so the real file is replaced, not the link. A link
// whose target is missing is refused: writing through it would create a file
// somewhere the user never named.
std::string resolve_links(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (errno == ENOENT) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) throw FileError(path, FileError::Problem::kDanglingLink);
    return path;
  }
  fail(path);
}

// Where a folder really is, or nothing when it does not exist (yet).
std::optional<std::string> real_folder(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  fail(path);
}

// Whether someone but the user could replace or rewrite what `path` holds.
// Root may own anything: it could change it anyway.
void check_owner_and_mode(const std::string& path, bool is_folder) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail(path);
  }
  if (st.st_uid != ::getuid() && st.st_uid != 0)
    throw FileError(path, FileError::Problem::kNotTheUsers, is_folder);
  const bool sticky_folder = is_folder && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & OTHERS_WRITE) != 0 && !sticky_folder)
    throw FileError(path, FileError::Problem::kOthersCanWrite, is_folder);
}

// `dir` and its parents, up to and including `stop` or the root.
std::vector<std::string> folders_up_to(std::string dir, const std::string& stop) {
  std::vector<std::string> folders;
  for (;;) {
    folders.push_back(dir);
    if (dir == stop || dir == "/" || dir == ".") return folders;
    dir = parent_of(dir);
  }
}

// fsync on macOS reaches the drive's cache only; F_FULLFSYNC reaches the disk.
int sync_to_disk(int fd) {
#if defined(F_FULLFSYNC)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

void write_all(int fd, const std::string& content, const std::string& path) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path);
    done += static_cast<size_t>(n);
  }
}

// The path as one word for a POSIX shell: as it is when nothing in it is
// special (a '~' is, only at the start, which an absolute path never has),
// otherwise in single quotes.
std::string shell_quoted(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+,:@%~") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_temp_name_of(const std::string& name, const std::string& target_name) {
  const std::string prefix = target_name + std::string(TEMP_SUFFIX);
  if (name.size() != prefix.size() + TEMP_RANDOM_CHARS || name.rfind(prefix, 0) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

void sync_dir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: not every file system allows it
}

}  // namespace

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  throw FileError("~", ENOENT);
}

std::string expand_home(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  return home_dir() + std::string(path.substr(1));
}

void make_private_dirs(const std::string& path) {
  PrivateUmask umask_guard;
  std::vector<std::string> prefixes;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    prefixes.push_back(path.substr(0, slash));
  prefixes.push_back(path);
  for (const std::string& dir : prefixes) {
    if (dir.empty() || dir.back() == '/') continue;
    if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) == 0 || errno == EEXIST) continue;
    fail(dir);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail(path);
  if (!S_ISDIR(st.st_mode)) throw FileError(path, ENOTDIR);
}

void create_private_file_if_missing(const std::string& path) {
  PrivateUmask umask_guard;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE));
  if (fd.get() >= 0) {
    if (fd.close() != 0) fail(path);
    return;
  }
  if (errno != EEXIST) fail(path);
}

std::optional<std::string> read_file_if_exists(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) fail(path);
  if (!S_ISREG(st.st_mode)) throw FileError(path, FileError::Problem::kNotRegularFile);
  if (static_cast<unsigned long long>(st.st_size) > max_bytes)
    throw FileError(path, FileError::Problem::kTooLarge);
  std::string content;
  char buffer[READ_CHUNK];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > max_bytes) throw FileError(path, FileError::Problem::kTooLarge);
  }
  return content;
}

std::string folder_of(const std::string& path) {
  return parent_of(resolve_links(path));
}

bool can_create_files_in(const std::string& folder) {
  // The real user's rights, which are the program's own (it is never set-id).
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string lock_file_of(const std::string& path) {
  return resolve_links(path) + std::string(LOCK_SUFFIX);
}

// Not the folder: the env file may lie in one that others can open (a 755
// dotfiles folder), and whoever can open a thing can flock it.
std::optional<FileLock> FileLock::try_take(const std::string& path) {
  const std::string lock_path = lock_file_of(path);
  Fd fd(open_private(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) fail(lock_path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) fail(lock_path);
  if (!S_ISREG(st.st_mode)) throw FileError(lock_path, FileError::Problem::kNotRegularFile);
  if (st.st_uid != ::getuid()) throw FileError(lock_path, FileError::Problem::kNotTheUsers);
  // Ours, but opened up by hand: nobody else may open it from now on.
  if ((st.st_mode & (OTHERS_READ | OTHERS_WRITE)) != 0 &&
      ::fchmod(fd.get(), PRIVATE_FILE_MODE) != 0)
    fail(lock_path);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) fail(lock_path);
  }
  return FileLock(fd.release());
}

FileLock::~FileLock() {
  if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));  // which releases the lock
}

void update_file_atomically(const std::string& path, size_t max_bytes,
                            const std::function<std::string(const std::string&)>& edit,
                            const FileLock& /*held*/) {
  const std::string target = resolve_links(path);
  const std::string dir = parent_of(target);
  const std::string content = edit(read_file_if_exists(target, max_bytes).value_or(""));
  // Never write what the next start would refuse to read.
  if (content.size() > max_bytes) throw FileError(path, FileError::Problem::kTooLarge);
  {
    const StopsHeld held;
    std::string temp = target + std::string(TEMP_SUFFIX) + "XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600 whatever the umask
    if (fd.get() < 0) fail(path);
    TempFileGuard guard(temp);
    // The temporary file is gone by the time a report is read: name the file.
    write_all(fd.get(), content, path);
    if (sync_to_disk(fd.get()) != 0) fail(path);
    if (fd.close() != 0) fail(path);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(path);
    guard.release();
  }
  sync_dir(dir);
}

void remove_stale_temp_files(const std::string& path, const FileLock& /*held*/) {
  const std::string target = resolve_links(path);
  const std::string dir = parent_of(target);
  const std::string name = base_name(target);
  const std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temp_name_of(entry->d_name, name)) continue;
    const std::string stale = dir + "/" + entry->d_name;
    struct stat st;
    if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
      ::unlink(stale.c_str());
  }
}

std::string private_access_command(const std::string& path, bool is_folder) {
  return (is_folder ? "chmod 700 " : "chmod 600 ") + shell_quoted(path);
}

void check_private(const std::string& path, const std::string& home) {
  const std::string target = resolve_links(path);
  check_owner_and_mode(target, false);
  const std::string real_home = real_folder(home).value_or(home);
  std::vector<std::string> folders;
  // The folders the link itself sits in: whoever can write one could swap it.
  for (const std::string& named : folders_up_to(parent_of(path), home))
    if (const auto real = real_folder(named)) folders.push_back(*real);
  // The folders of the file itself.
  if (const auto real = real_folder(parent_of(target)))
    for (const std::string& folder : folders_up_to(*real, real_home)) folders.push_back(folder);
  for (const std::string& folder : folders) check_owner_and_mode(folder, true);
}

bool others_can_read(const std::string& path) {
  return (mode_of(path) & OTHERS_READ) != 0;
}

}  // namespace platform
