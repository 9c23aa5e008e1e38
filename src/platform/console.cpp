#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform/errors.h"

namespace platform {

namespace {

// How often a blocked read looks for a signal that slipped in just before it.
constexpr int POLL_SLICE_MS = 100;
constexpr int STDIN_FD = 0;

volatile std::sig_atomic_t g_signal = 0;
// The terminal settings to put back if a second signal forces a hard exit.
termios g_saved_termios;
volatile std::sig_atomic_t g_termios_changed = 0;

extern "C" void on_signal(int signal_number) {
  if (g_signal != 0) {  // asked twice: leave now, whatever is blocking
    if (g_termios_changed) ::tcsetattr(STDIN_FD, TCSANOW, &g_saved_termios);
    ::_exit(128 + signal_number);
  }
  g_signal = signal_number;
}

// Echo is off while alive; the previous settings return on every way out.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FD, &g_saved_termios) != 0) return;
    termios quiet = g_saved_termios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    g_termios_changed = 1;
    if (::tcsetattr(STDIN_FD, TCSANOW, &quiet) != 0) g_termios_changed = 0;
  }
  ~EchoOff() {
    if (g_termios_changed) ::tcsetattr(STDIN_FD, TCSANOW, &g_saved_termios);
    g_termios_changed = 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

// Bytes read from standard input but not yet handed out as lines.
std::string& pending_input() {
  static std::string pending;
  return pending;
}

// Waits until standard input has bytes (or its end) to read.
void wait_for_input() {
  pollfd p{STDIN_FD, POLLIN, 0};
  for (;;) {
    throw_if_interrupted();
    const int rc = ::poll(&p, 1, POLL_SLICE_MS);
    if (rc > 0) return;
    if (rc < 0 && errno != EINTR) return;  // let read() report the problem
  }
}

// Reads more bytes; false at the end of input.
bool fill_pending() {
  char buffer[4096];
  for (;;) {
    wait_for_input();
    const ssize_t n = ::read(STDIN_FD, buffer, sizeof buffer);
    if (n > 0) {
      pending_input().append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

// An empty view may have no data pointer, which fwrite must not be given.
void write_stdout(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked calls return EINTR
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void throw_if_interrupted() {
  if (g_signal != 0) throw Interrupted(g_signal);
}

void print_line(std::string_view text) {
  write_stdout(text);
  std::fputc('\n', stdout);
}

void print_prompt(std::string_view text) {
  write_stdout(text);
  std::fflush(stdout);
}

std::string read_line() {
  std::fflush(stdout);
  std::string& pending = pending_input();
  size_t lf;
  while ((lf = pending.find('\n')) == std::string::npos) {
    if (fill_pending()) continue;
    if (pending.empty()) throw InputEnded();
    std::string last = std::move(pending);  // a last line without a line break
    pending.clear();
    return last;
  }
  size_t end = lf;
  if (end > 0 && pending[end - 1] == '\r') --end;  // CR LF from a file or pipe
  std::string line = pending.substr(0, end);
  pending.erase(0, lf + 1);
  return line;
}

std::string read_secret_line() {
  if (!::isatty(STDIN_FD)) return read_line();
  EchoOff echo_off;
  return read_line();
}

void sleep_interruptibly(long milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    throw_if_interrupted();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    ::poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), POLL_SLICE_MS)));
  }
}

}  // namespace platform
