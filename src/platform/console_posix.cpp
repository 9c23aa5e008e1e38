#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform/console.h"
#include "platform/errors.h"

namespace platform {

namespace {

// How often a blocked read looks for a signal that slipped in just before it.
constexpr int POLL_SLICE_MS = 100;
constexpr int STDIN_FD = 0;
constexpr size_t READ_CHUNK = 4096;
constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals that suspend the program while it holds the terminal.
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t g_signal = 0;
// How the program holds the terminal, if at all: the key being typed (no
// echo), or the line editor's (nothing shown, nothing cooked, so what is
// typed ahead reaches the next edited line as typed).
enum Held : int { kNotHeld = 0, kHiddenTyping = 1, kEditing = 2 };
volatile std::sig_atomic_t g_held = kNotHeld;
// The terminal settings to put back before a hard exit, a suspension and at
// the end; whether the terminal differs from them now.
termios g_saved_termios;
volatile std::sig_atomic_t g_termios_changed = 0;
// Set on continuing after a stop, and on a change of the window's size: the
// line editor draws its line again.
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_resized = 0;
// HiddenTyping objects alive; only the outermost changes the settings, and
// gives back how the terminal was held before it.
int g_hidden_depth = 0;
int g_held_before_hiding = kNotHeld;
// Nested holds of the stop signals, and the mask to return to.
int g_stops_held = 0;
sigset_t g_mask_before_hold;
// The dispositions the suspend handlers replaced while the terminal is held.
struct sigaction g_saved_stop_actions[std::size(STOP_SIGNALS)];
struct sigaction g_saved_continue_action;
struct sigaction g_saved_resize_action;

extern "C" void on_signal(int signal_number) {
  if (g_signal != 0) {  // asked twice: leave now, whatever is blocking
    if (g_termios_changed) ::tcsetattr(STDIN_FD, TCSANOW, &g_saved_termios);
    ::_exit(128 + signal_number);
  }
  g_signal = signal_number;
}

// Whether our process group has the terminal (true when there is no
// controlling terminal to ask). In the background its settings are the
// shell's line editor's, which are nobody's to take or to give back.
bool in_foreground() {
  const pid_t owner = ::tcgetpgrp(STDIN_FD);
  return owner == -1 || owner == ::getpgrp();
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag;
}

// The settings for how the terminal is held, made from the learner's own.
termios held_modes(int held, const termios& own) {
  termios modes = own;
  if (held == kHiddenTyping) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    modes.c_lflag |= ECHONL;  // the terminal still ends the line
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  }
  return modes;
}

// Puts the terminal in the settings for how it is held, first keeping the
// learner's own to give back; only in the foreground. `when` is TCSANOW, or
// TCSAFLUSH to also drop what was typed and not yet read. Async-signal-safe:
// it also runs when the program continues after a stop.
void apply_held_modes(int when = TCSANOW) {
  if (g_held == kNotHeld) return;
  if (!in_foreground()) {  // continued with `bg`: the shell has put its settings back
    g_termios_changed = 0;
    return;
  }
  termios now;
  if (::tcgetattr(STDIN_FD, &now) != 0) return;
  if (!g_termios_changed) g_saved_termios = now;
  const termios wanted = held_modes(g_held, g_saved_termios);
  if (g_termios_changed && same_modes(now, wanted) && when == TCSANOW) return;
  g_termios_changed = ::tcsetattr(STDIN_FD, when, &wanted) == 0;
}

// Ctrl-Z (or a background read or write) while the terminal is held: give
// the shell the terminal as it was, stop as the signal asks, and hold it
// again once continued in the foreground.
extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  if (g_termios_changed && in_foreground()) ::tcsetattr(STDIN_FD, TCSANOW, &g_saved_termios);
  g_termios_changed = 0;
  struct sigaction stop = {}, mine = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signal_number, &stop, &mine);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);  // the process stops here until SIGCONT
  ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
  ::sigaction(signal_number, &mine, nullptr);
  apply_held_modes();
  g_continued = 1;
  errno = saved_errno;
}

// Also after a SIGSTOP, which cannot be caught: the shell has put its own
// settings back by the time the program continues.
extern "C" void on_continue(int) {
  const int saved_errno = errno;
  apply_held_modes();
  g_continued = 1;
  errno = saved_errno;
}

extern "C" void on_resize(int) {
  g_resized = 1;
}

// Started in the background (`&`), the prompt waits stopped, as any program
// that needs the terminal does, until `fg` gives it the terminal.
void wait_for_foreground() {
  while (!in_foreground()) {
    ::kill(0, SIGTTOU);
    if (in_foreground()) return;
    throw_if_interrupted();  // continued with `bg`: ask again after a moment
    ::poll(nullptr, 0, POLL_SLICE_MS);
  }
}

// The stop signals, SIGCONT and SIGWINCH get the handlers above while the
// terminal is held.
void install_suspend_handlers() {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  // Blocked while a handler runs, so changing the terminal from the
  // background is allowed instead of stopping the process again.
  for (int sig : STOP_SIGNALS) sigaddset(&action.sa_mask, sig);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_stop_signal;
  for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
    ::sigaction(STOP_SIGNALS[i], &action, &g_saved_stop_actions[i]);
  action.sa_handler = on_continue;
  ::sigaction(SIGCONT, &action, &g_saved_continue_action);
  action.sa_handler = on_resize;
  ::sigaction(SIGWINCH, &action, &g_saved_resize_action);
}

void remove_suspend_handlers() {
  for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
    ::sigaction(STOP_SIGNALS[i], &g_saved_stop_actions[i], nullptr);
  ::sigaction(SIGCONT, &g_saved_continue_action, nullptr);
  ::sigaction(SIGWINCH, &g_saved_resize_action, nullptr);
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

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked calls return EINTR
  for (int sig : INTERRUPT_SIGNALS) ::sigaction(sig, &action, nullptr);
}

bool is_interrupted() {
  return g_signal != 0;
}

void throw_if_interrupted() {
  if (g_signal != 0) throw Interrupted(g_signal);
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::string erase_error_line() {
  return "\r\x1b[K";
}

std::span<const std::string_view> spinner_frames() {
  static constexpr std::string_view FRAMES[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  return FRAMES;
}

void finish_output() {
  if (std::fflush(stdout) != 0) throw OutputError(errno);
}

// A stop unwinds the stack here, and the indicator erases its own line.
void set_error_line_shown(bool) {}

// A terminal outlives the program on POSIX systems: there is nothing to keep
// open, and so nothing to wait for.
int console_process_count() {
  return 0;
}

void wait_for_enter() {}

void hold_stops() {
  if (g_stops_held++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int sig : INTERRUPT_SIGNALS) sigaddset(&held, sig);
  sigaddset(&held, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &held, &g_mask_before_hold);
}

void release_stops() {
  if (--g_stops_held > 0) return;
  ::sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr);  // what waited arrives now
}

// An empty view may have no data pointer, which fwrite must not be given.
void write_output(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) throw OutputError(errno);
}

void write_error_stream(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool read_input(std::string& input) {
  char buffer[READ_CHUNK];
  for (;;) {
    wait_for_input();
    const ssize_t n = ::read(STDIN_FD, buffer, sizeof buffer);
    if (n > 0) {
      input.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

bool input_is_terminal() {
  return ::isatty(STDIN_FD) == 1;
}

// The suspend handlers come before echo goes off and leave after it is back.
HiddenTyping::HiddenTyping() {
  if (g_hidden_depth++ > 0) {
    if (in_foreground()) ::tcflush(STDIN_FD, TCIFLUSH);
    return;
  }
  g_held_before_hiding = g_held;
  if (g_held == kNotHeld) install_suspend_handlers();
  g_held = kHiddenTyping;
  try {
    wait_for_foreground();
  } catch (...) {
    g_held = g_held_before_hiding;
    if (g_held == kNotHeld) remove_suspend_handlers();
    --g_hidden_depth;
    throw;
  }
  apply_held_modes(TCSAFLUSH);
}

HiddenTyping::~HiddenTyping() {
  if (--g_hidden_depth > 0) return;
  g_held = g_held_before_hiding;
  if (g_held != kNotHeld) {
    apply_held_modes();
    return;
  }
  if (g_termios_changed) ::tcsetattr(STDIN_FD, TCSANOW, &g_saved_termios);
  g_termios_changed = 0;
  remove_suspend_handlers();
}

namespace {

// Gives the terminal back when the program ends, however it ends.
struct EditingHold {
  EditingHold() { install_suspend_handlers(); }
  ~EditingHold() {
    g_held = kNotHeld;
    if (g_termios_changed) ::tcsetattr(STDIN_FD, TCSANOW, &g_saved_termios);
    g_termios_changed = 0;
    remove_suspend_handlers();
  }
  EditingHold(const EditingHold&) = delete;
  EditingHold& operator=(const EditingHold&) = delete;
};

}  // namespace

void hold_terminal_for_editing() {
  static const EditingHold hold;
  if (g_hidden_depth > 0) return;
  g_held = kEditing;
  wait_for_foreground();
  apply_held_modes();
}

void reclaim_terminal() {
  apply_held_modes();
}

bool take_continued() {
  const bool continued = g_continued != 0;
  g_continued = 0;
  return continued;
}

bool take_resized() {
  const bool resized = g_resized != 0;
  g_resized = 0;
  return resized;
}

// The terminal echoed the Enter itself (ECHONL).
void end_hidden_line() {}

void idle(long milliseconds) {
  ::poll(nullptr, 0, static_cast<int>(milliseconds));
}

}  // namespace platform
