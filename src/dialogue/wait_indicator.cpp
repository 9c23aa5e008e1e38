#include "dialogue/wait_indicator.h"

#include "dialogue/dialogue.h"
#include "platform/console.h"

namespace dialogue {

namespace {

// Answers quicker than this never show the indicator: no flicker.
constexpr auto SHOW_AFTER = std::chrono::milliseconds(150);

}  // namespace

WaitIndicator::WaitIndicator(std::string label)
    : label_(std::move(label)),
      enabled_(platform::stderr_is_terminal()),
      started_(std::chrono::steady_clock::now()) {}

WaitIndicator::~WaitIndicator() {
  if (!drawn_) return;
  write_error(platform::erase_error_line());
  platform::set_error_line_shown(false);
}

void WaitIndicator::tick() {
  if (!enabled_ || std::chrono::steady_clock::now() - started_ < SHOW_AFTER) return;
  const auto frames = platform::spinner_frames();
  std::string line = platform::erase_error_line();  // writing it flushes the question heading first
  line += frames[frame_++ % frames.size()];
  line += ' ';
  line += label_;
  write_error(line);
  drawn_ = true;
  platform::set_error_line_shown(true);
}

}  // namespace dialogue
