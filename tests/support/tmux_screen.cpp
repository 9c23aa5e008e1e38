/*
 * Drives a private tmux server by running the tmux command once for each operation, with
 * Screen::tmux naming the server by its socket. The constructor starts a detached session, and
 * later calls send keys to it, resize it or capture it. Reading goes through contents(), a fresh
 * capture each time; the program draws in its own time, so wait_for the expected text before using
 * line_with or count.
 */
#include "tmux_screen.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tmux {

namespace {

constexpr const char* TMUX = "/usr/bin/tmux";
constexpr int POLL_MS = 50;

std::string trim_right(const std::string& line) {
  const size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// mkdtemp fills in the name in place, hence the local array. The Screen that receives the folder
// removes it.
std::string make_folder() {
  char pattern[] = "/tmp/quorvath-tmux-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

bool available() {
  return ::access(TMUX, X_OK) == 0;
}

Screen::Screen(const std::vector<std::string>& argv, const runner::Env& env, int columns, int rows)
    : folder_(make_folder()), socket_(folder_ + "/socket") {
  // env -i: the window's command sees only `env`, not the tmux server's own.
  std::vector<std::string> args = {
      "-f", "/dev/null",          "new-session",  "-d", "-x", std::to_string(columns),
      "-y", std::to_string(rows), "/usr/bin/env", "-i"};
  // These must precede `argv`: env takes the first word without "=" as the command.
  for (const auto& [name, value] : env) args.push_back(name + "=" + value);
  args.insert(args.end(), argv.begin(), argv.end());
  tmux(args);
  // Keeps the window at the size set here or by resize(). It follows new-session because the
  // option needs a running server.
  tmux({"set-option", "-g", "window-size", "manual"});
}

Screen::~Screen() {
  // tmux() throws if the server has already gone, for instance because the command ended.
  try {
    tmux({"kill-server"});
  } catch (...) {
  }
  runner::run_command({"/bin/rm", "-rf", folder_}, {}, "");
}

std::string Screen::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TMUX, "-u", "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  const runner::Result result =
      runner::run_command(argv, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, "");
  if (result.exit_code != 0) throw std::runtime_error("tmux failed: " + result.err);
  return result.out;
}

void Screen::keys(std::initializer_list<std::string> keys) {
  for (const std::string& key : keys) tmux({"send-keys", "-t", "0", key});
}

void Screen::type(const std::string& text) {
  // With -l, "Left" is typed as four letters; through keys() it is the arrow key.
  tmux({"send-keys", "-t", "0", "-l", text});
}

void Screen::resize(int columns, int rows) {
  tmux({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string Screen::contents() const {
  std::istringstream captured(tmux({"capture-pane", "-p", "-t", "0"}));
  // Each screen row is its own line, so text that wraps is not found whole.
  std::string screen, line;
  while (std::getline(captured, line)) screen += trim_right(line) + "\n";
  return screen;
}

bool Screen::wait_for(const std::string& text, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The screen is read before the clock, so even a zero timeout looks once.
  while (contents().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
  }
  return true;
}

std::string Screen::line_with(const std::string& text) const {
  std::istringstream screen(contents());
  std::string line, found;
  while (std::getline(screen, line))
    if (line.find(text) != std::string::npos) found = line;
  return found;
}

size_t Screen::count(const std::string& text) const {
  const std::string screen = contents();
  size_t n = 0;
  // Moving on by one character counts overlaps: "aa" shows twice in "aaa".
  for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
  return n;
}

std::vector<std::string> recorded(const std::string& folder,
                                  const std::vector<std::string>& program_argv) {
  // The trap runs a no-op instead of ignoring the signals, because ignored signals would stay
  // ignored in the program. The final exec drops the traps, so cat ends when the terminal hangs
  // up.
  std::vector<std::string> argv = {
      "/bin/sh", "-c",
      // The shell waits out the signals the program is stopped with: they
      // reach the whole foreground process group.
      "trap : INT TERM HUP QUIT; d=$1; shift; stty -g >\"$d/before\"; \"$@\"; "
      "echo $? >\"$d/status\"; "
      "stty -g >\"$d/after\"; exec cat >/dev/null",
      "sh", folder};
  argv.insert(argv.end(), program_argv.begin(), program_argv.end());
  return argv;
}

}  // namespace tmux
