// Runs the real program as a user meets it: with a temporary HOME and a clean
// environment, its input from a pipe or from a pseudo-terminal, and its whole
// output captured.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace runner {

// The program under test: the one this build made, or an installed copy named
// by QUORVATH_UNDER_TEST (the package check runs the tests against that).
std::string program_path();

struct Result {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  // Costs, for the benchmark.
  double wall_seconds = 0;
  double cpu_seconds = 0;      // user + system
  long max_rss_kib = 0;        // peak resident memory
  double marker_seconds = -1;  // until `marker` appeared on stdout; -1 if it never did
};

// Variables the program sees; nothing else from the test's environment leaks
// in (no stray OPENAI_API_KEY).
using Env = std::map<std::string, std::string>;

// Where the program's standard streams go instead of the usual pipes.
struct Redirects {
  bool close_stdin = false;   // started with descriptor 0 closed
  bool close_stdout = false;  // started with descriptor 1 closed
  std::string stdout_path;    // standard output opened on this file (e.g. /dev/full)
};

// Writes `input` to the program's standard input, closes it, and waits.
Result run_with_pipe(const Env& env, const std::string& input, int timeout_ms = 30'000,
                     const Redirects& redirects = {});

// The same for any command (argv[0] is a path), timing when `marker` first
// appears on its standard output.
Result run_command(const std::vector<std::string>& argv, const Env& env, const std::string& input,
                   const std::string& marker = {}, int timeout_ms = 30'000,
                   const Redirects& redirects = {});

// The program (or `argv`, such as a shell that starts it) on a pseudo-terminal
// that it takes as its controlling terminal: standard input, output and error
// are all the terminal.
class PtySession {
 public:
  explicit PtySession(const Env& env, const std::vector<std::string>& argv = {program_path()});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until `text` has appeared after the last expected text; false on time-out.
  bool expect(const std::string& text, int timeout_ms = 15'000);
  void send(const std::string& bytes);
  // Sends a signal to the program.
  void signal(int signal_number);
  // Closes our side, as a terminal window closes: the terminal hangs up.
  void hang_up();
  // Waits for the program to end; reads what it wrote last.
  Result wait(int timeout_ms = 30'000);
  // Everything the terminal showed, as bytes.
  const std::string& transcript() const { return transcript_; }
  // The terminal's current settings, read from our side.
  termios settings() const;
  // Waits until the terminal echoes (or stops echoing) what is typed; false
  // on time-out. A prompt is written just before echo goes off.
  bool echo_becomes(bool on, int timeout_ms = 5'000) const;
  pid_t pid() const { return pid_; }

 private:
  void read_available(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string transcript_;
  size_t expect_from_ = 0;
};

// Renders terminal output to the lines a screen would show: handles CR, LF,
// and erase-to-end-of-line; other escape sequences are dropped.
std::string render_screen(const std::string& bytes);

}  // namespace runner
