/*
 * Redraws one line on standard error at each tick, a spinner frame, the label and later the
 * elapsed time, and erases it on destruction. drawn_ links the two: it is set after the first
 * drawing, and without it the destructor writes nothing.
 */
#include "dialogue/wait_indicator.h"

#include "dialogue/dialogue.h"
#include "platform/console.h"

namespace dialogue {

namespace {

// Answers quicker than this never show the indicator: no flicker.
constexpr auto SHOW_AFTER = std::chrono::milliseconds(150);
// Waits longer than this show their length.
constexpr auto SHOW_ELAPSED_AFTER = std::chrono::seconds(5);

}  // namespace

std::string elapsed_text(std::chrono::seconds elapsed) {
  // A negative duration counts as zero. 125 seconds give 2 minutes and 5 seconds, padded to
  // "2分05秒"; below a minute there is no padding.
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  const long long minutes = total / 60;
  const long long seconds = total % 60;
  if (minutes == 0) return std::to_string(seconds) + "秒";
  return std::to_string(minutes) + "分" + (seconds < 10 ? "0" : "") + std::to_string(seconds) +
         "秒";
}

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
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  if (!enabled_ || elapsed < SHOW_AFTER) return;
  const auto frames = platform::spinner_frames();
  std::string line = platform::erase_error_line();  // writing it flushes the question heading first
  // frame_ only counts up; the remainder brings it back to the first frame after the last.
  line += frames[frame_++ % frames.size()];
  line += ' ';
  line += label_;
  // The cast drops fractions, so 5.9 seconds show as "5秒".
  if (elapsed >= SHOW_ELAPSED_AFTER)
    line += "（" + elapsed_text(std::chrono::duration_cast<std::chrono::seconds>(elapsed)) + "）";
  write_error(line);
  drawn_ = true;
  platform::set_error_line_shown(true);
}

}  // namespace dialogue
