#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/terminal.h"

namespace platform {

namespace {

constexpr int STDIN_FD = 0;
constexpr int STDOUT_FD = 1;
// How long a wait for a key lasts before the caller looks for news.
constexpr int POLL_SLICE_MS = 100;
constexpr int DEFAULT_COLUMNS = 80;
// The program's text is UTF-8 whatever the learner's locale: the first of
// these that the system has measures the characters.
constexpr const char* UTF8_LOCALES[] = {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"};
// Where terminfo entries are looked for after $TERMINFO, ~/.terminfo and
// $TERMINFO_DIRS, as ncurses does on Debian and macOS.
constexpr const char* SYSTEM_TERMINFO_DIRS[] = {"/etc/terminfo", "/lib/terminfo",
                                                "/usr/share/terminfo", "/usr/lib/terminfo"};

// A UTF-8 locale object, made once and freed at the end; none when the
// system has none of them.
class Utf8Locale {
 public:
  Utf8Locale() {
    for (const char* name : UTF8_LOCALES) {
      locale_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (locale_ != static_cast<locale_t>(nullptr)) return;
    }
  }
  ~Utf8Locale() {
    if (locale_ != static_cast<locale_t>(nullptr)) ::freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_ = static_cast<locale_t>(nullptr);
};

locale_t utf8_locale() {
  static const Utf8Locale locale;
  return locale.get();
}

// This thread measures characters in `locale` while alive.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : before_(::uselocale(locale)) {}
  ~ThreadLocale() { ::uselocale(before_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t before_;
};

bool is_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `folder` holds an entry for `term`, under its first letter or
// (macOS) that letter's hex code.
bool holds_entry(const std::string& folder, const std::string& term) {
  static constexpr char HEX[] = "0123456789abcdef";
  const auto first = static_cast<unsigned char>(term.front());
  const std::string hex = {HEX[first >> 4], HEX[first & 0xF]};
  return !folder.empty() && (is_file(folder + "/" + term.front() + "/" + term) ||
                             is_file(folder + "/" + hex + "/" + term));
}

std::vector<std::string> terminfo_folders() {
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO")) folders.emplace_back(own);
  if (const char* home = std::getenv("HOME")) folders.push_back(std::string(home) + "/.terminfo");
  if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
    const std::string list = dirs;
    for (size_t start = 0; start <= list.size();) {
      const size_t end = std::min(list.find(':', start), list.size());
      folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  folders.insert(folders.end(), std::begin(SYSTEM_TERMINFO_DIRS), std::end(SYSTEM_TERMINFO_DIRS));
  return folders;
}

// Whether `term` names a terminal with a terminfo entry, so one that knows
// the cursor movements the editor sends: not "dumb", nor a name made up.
bool has_terminfo_entry(const char* term) {
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0 ||
      std::strchr(term, '/') != nullptr)
    return false;
  const std::vector<std::string> folders = terminfo_folders();
  return std::any_of(folders.begin(), folders.end(),
                     [term](const std::string& folder) { return holds_entry(folder, term); });
}

}  // namespace

bool can_edit_lines() {
  return ::isatty(STDIN_FD) == 1 && ::isatty(STDOUT_FD) == 1 &&
         has_terminfo_entry(std::getenv("TERM")) && utf8_locale() != static_cast<locale_t>(nullptr);
}

int terminal_columns() {
  winsize size{};
  if (::ioctl(STDOUT_FD, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_COLUMNS;
  return size.ws_col;
}

int column_width(char32_t c) {
  const ThreadLocale in_utf8(utf8_locale());
  const int width = ::wcwidth(static_cast<wchar_t>(c));
  return width < 0 ? 1 : width;
}

std::optional<unsigned char> read_typed_byte() {
  throw_if_interrupted();
  pollfd input{STDIN_FD, POLLIN, 0};
  const int ready = ::poll(&input, 1, POLL_SLICE_MS);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return std::nullopt;
  unsigned char byte = 0;
  const ssize_t n = ::read(STDIN_FD, &byte, 1);
  if (n == 1) return byte;
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  throw_if_interrupted();
  throw InputEnded();
}

bool typed_input_waiting() {
  pollfd input{STDIN_FD, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0;
}

}  // namespace platform
