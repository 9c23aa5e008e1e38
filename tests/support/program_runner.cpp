/*
 * Runs a program in a child process, either over three pipes or on a pseudo-terminal, and collects
 * its output, exit status and timings. The pipe path is a single call: it feeds the input, gathers
 * both output streams until they close or time runs out, then reaps the child. The terminal path
 * is a session whose calls share one growing transcript: expect() and wait() add to it, and
 * expect() moves a search position through it. Deadlines use the steady clock, and a child that
 * outlives the one it is waited for with is killed. render_screen() turns raw terminal bytes into
 * the text left visible.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#ifndef QUORVATH_BINARY
#error "QUORVATH_BINARY must name the program under test"
#endif

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// The argument and environment arrays for execve, built before fork: the
// child of a threaded process (the fake service runs threads) may not
// allocate, since another thread may have held the allocator's lock.
class ExecArgs {
 public:
  // The child gets exactly the variables in env and inherits none from the test process. Both
  // string vectors are complete before pointers into them are taken, since later growth would
  // leave those pointers dangling.
  ExecArgs(const std::vector<std::string>& argv, const Env& env) : args_(argv) {
    for (const auto& [name, value] : env) env_strings_.push_back(name + "=" + value);
    for (std::string& a : args_) argp_.push_back(a.data());
    argp_.push_back(nullptr);
    for (std::string& e : env_strings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  // Only async-signal-safe calls from here on.
  [[noreturn]] void exec() const {
    ::execve(argp_[0], argp_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_strings_;
  std::vector<char*> argp_;
  std::vector<char*> envp_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A terminated child either exited or died from a signal, so one field is set and the other keeps
// its default.
void fill_status(int status, Result& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Waits for the child, killing it if it outlives the deadline.
int wait_child(pid_t pid, Clock::time_point deadline, rusage* usage) {
  int status = 0;
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, usage);
    // Polling with WNOHANG lets the deadline be checked between tries; a blocking wait could hang
    // on a stuck child.
    if (done == pid) return status;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, usage);
      return status;
    }
    ::usleep(500);
  }
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string program_path() {
  // A variable that is set but empty counts as unset and gives the compiled-in path.
  const char* installed = std::getenv("QUORVATH_UNDER_TEST");
  return installed != nullptr && *installed != '\0' ? installed : QUORVATH_BINARY;
}

Result run_with_pipe(const Env& env, const std::string& input, int timeout_ms,
                     const Redirects& redirects) {
  return run_command({program_path()}, env, input, {}, timeout_ms, redirects);
}

Result run_command(const std::vector<std::string>& argv, const Env& env, const std::string& input,
                   const std::string& marker, int timeout_ms, const Redirects& redirects) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const ExecArgs exec_args(argv, env);
  const int child_fds[] = {in[0], in[1], out[0], out[1], err[0], err[1]};
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0), ::dup2(out[1], 1), ::dup2(err[1], 2);
    // The child must drop its own copy of in[1], or its standard input would never reach end of
    // file.
    for (int fd : child_fds) ::close(fd);
    if (!redirects.stdout_path.empty()) {
      // Opened without O_CREAT, so the target has to exist already.
      const int file = ::open(redirects.stdout_path.c_str(), O_WRONLY);
      ::dup2(file, 1);
      ::close(file);
    }
    if (redirects.close_stdin) ::close(0);
    if (redirects.close_stdout) ::close(1);
    exec_args.exec();
  }
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a child that exits without reading makes write fail, which ends this
  // loop instead of killing the test process.
  size_t written = 0;
  while (written < input.size()) {  // input is small: it fits the pipe
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(in[1]);

  Result result;
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0 && remaining_ms(deadline) > 0) {
    if (::poll(fds, 2, remaining_ms(deadline)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; read then returns 0 and the stream is closed
      // below. Poll skips entries whose fd is negative, so a finished stream no longer wakes it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
    // Searches all output so far, so a marker split between two reads is still found.
    if (!marker.empty() && result.marker_seconds < 0 &&
        result.out.find(marker) != std::string::npos)
      result.marker_seconds = seconds_since(start);
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  rusage usage{};
  fill_status(wait_child(pid, deadline, &usage), result);
  result.wall_seconds = seconds_since(start);
  // User and system time together: 0.7 s user and 0.6 s system give 1.3, which can exceed the wall
  // time of a threaded program.
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

PtySession::PtySession(const Env& env, const std::vector<std::string>& argv) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 200;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty");
  const ExecArgs exec_args(argv, env);
  pid_ = ::fork();
  // Only a session leader can take a controlling terminal, so setsid comes before TIOCSCTTY. The
  // parent keeps slave_ open too, for settings().
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0), ::dup2(slave_, 1), ::dup2(slave_, 2);
    ::close(master_);
    if (slave_ > 2) ::close(slave_);
    exec_args.exec();
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
}

// Waits up to timeout_ms for the first bytes, then drains what is there; the non-blocking master
// makes read fail once it is empty, which ends the loop.
void PtySession::read_available(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    transcript_.append(buffer, static_cast<size_t>(n));
  }
}

// Each match starts after the previous one: with "ab> cd> " received, expecting "> " twice matches
// at 2, then at 6. Text already received matches even with a zero timeout.
bool PtySession::expect(const std::string& text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t at = transcript_.find(text, expect_from_);
    if (at != std::string::npos) {
      expect_from_ = at + text.size();
      return true;
    }
    if (remaining_ms(deadline) == 0) return false;
    read_available(std::min(remaining_ms(deadline), 50));
  }
}

void PtySession::send(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EAGAIN) {
      ::usleep(1000);
      // EAGAIN means the terminal's input queue is full; the same unsent tail is tried again.
      continue;
    }
    if (n <= 0) throw std::runtime_error("pty write");
    written += static_cast<size_t>(n);
  }
}

void PtySession::signal(int signal_number) {
  ::kill(pid_, signal_number);
}

void PtySession::hang_up() {
  ::close(master_);
  // Closing the master hangs up the child's terminal. Poll ignores the negative descriptor, so a
  // later wait() still works and read_available merely pauses.
  master_ = -1;
}

Result PtySession::wait(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Result result;
  int status = 0;
  for (;;) {
    // Draining while waiting keeps a child with much output from blocking on a full terminal.
    read_available(10);
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
  }
  // The child is reaped, so the destructor must not signal a pid that may now belong to another
  // process.
  pid_ = -1;
  read_available(50);
  fill_status(status, result);
  result.out = transcript_;
  return result;
}

bool PtySession::echo_becomes(bool on, int timeout_ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Reads the mode through the slave side, so it sees changes the child makes to the shared
    // terminal.
    if (((settings().c_lflag & ECHO) != 0) == on) return true;
    if (Clock::now() > deadline) return false;
    ::usleep(10'000);
  }
}

termios PtySession::settings() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

// Replays the bytes onto a grid with one cell per character, so later text overwrites earlier
// text: "ab\rc" gives "cb".
std::string render_screen(const std::string& bytes) {
  std::vector<std::vector<std::string>> lines(1);  // cells of UTF-8 characters
  size_t row = 0, col = 0;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      col = 0, ++i;
    } else if (c == '\n') {
      ++row, col = 0, ++i;
      if (lines.size() <= row) lines.resize(row + 1);
    } else if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      while (j < bytes.size() && !(bytes[j] >= '@' && bytes[j] <= '~')) ++j;
      // Only K acts, cutting the line at the cursor; other sequences are skipped. An unfinished
      // one puts i past the end and stops the loop.
      if (j < bytes.size() && bytes[j] == 'K') lines[row].resize(std::min(lines[row].size(), col));
      i = j + 1;
    } else {
      // The lead byte gives the length: 0xE4 starts three bytes, which share one cell and advance
      // col by one.
      size_t len = 1;
      if (c >= 0xF0)
        len = 4;
      else if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
      if (lines[row].size() <= col) lines[row].resize(col + 1);
      lines[row][col++] = bytes.substr(i, len);
      i += len;
    }
  }
  std::string screen;
  for (const auto& line : lines) {
    for (const std::string& cell : line) screen += cell.empty() ? " " : cell;
    screen += '\n';
  }
  return screen;
}

}  // namespace runner
