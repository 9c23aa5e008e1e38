#include "platform/wait_indicator.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "platform/console.h"

namespace platform {

namespace {

// Answers quicker than this never show the indicator: no flicker.
constexpr auto SHOW_AFTER = std::chrono::milliseconds(150);
constexpr std::array<std::string_view, 10> FRAMES = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                     "⠴", "⠦", "⠧", "⠇", "⠏"};
// Back to the line's start and clear it.
constexpr std::string_view ERASE_LINE = "\r\x1b[K";

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

WaitIndicator::WaitIndicator(std::string label)
    : label_(std::move(label)),
      enabled_(::isatty(STDERR_FILENO) == 1),
      started_(std::chrono::steady_clock::now()) {}

WaitIndicator::~WaitIndicator() {
  if (drawn_) write_stderr(ERASE_LINE);
}

void WaitIndicator::tick() {
  if (!enabled_ || std::chrono::steady_clock::now() - started_ < SHOW_AFTER) return;
  if (!drawn_) finish_output();  // the question heading must come first
  std::string line(ERASE_LINE);
  line += FRAMES[frame_++ % FRAMES.size()];
  line += ' ';
  line += label_;
  write_stderr(line);
  drawn_ = true;
}

}  // namespace platform
