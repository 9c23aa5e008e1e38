// A command in a real terminal emulator: a tmux server of its own (socket in a
// temporary folder, no configuration read), one window of a given size, keys
// sent as a learner types them, and the screen read as tmux draws it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "program_runner.h"

namespace tmux {

class Screen {
 public:
  // Starts `argv` in a window `columns` wide, with exactly `env` (TERM included).
  Screen(const std::vector<std::string>& argv, const runner::Env& env, int columns = 80,
         int rows = 24);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Sends each of `keys`, in tmux's names ("Left", "Home", "BSpace", "C-c").
  void keys(std::initializer_list<std::string> keys);
  // Sends `text` literally, as typed.
  void type(const std::string& text);
  void resize(int columns, int rows);

  // What the screen shows, a line per row, trailing spaces dropped.
  std::string contents() const;
  // Waits until the screen shows `text`; false on time-out.
  bool wait_for(const std::string& text, int timeout_ms = 15'000) const;
  // The screen line that holds `text` last, or "".
  std::string line_with(const std::string& text) const;
  // The number of times `text` shows on the screen.
  size_t count(const std::string& text) const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;

  std::string folder_;
  std::string socket_;
};

// Whether tmux can be run here.
bool available();

// argv that runs `program_argv` under /bin/sh in the window, writes `stty -g`
// before and after it and its exit status into `folder`, then keeps the
// window open so that the last screen can be read, until the terminal goes
// (nothing is left behind holding it).
std::vector<std::string> recorded(const std::string& folder,
                                  const std::vector<std::string>& program_argv);

}  // namespace tmux
