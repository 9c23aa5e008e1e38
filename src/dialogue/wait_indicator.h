// A small animated line on standard error while the program waits for the
// service, so a slow answer does not look like a hang; past a few seconds it
// also shows how long the wait has lasted, since a model on the learner's
// own computer may think for minutes. It is drawn only when standard error
// is a terminal, and erased completely when the wait ends, so the screen
// ends exactly as it would without it.
#pragma once

#include <chrono>
#include <string>

namespace dialogue {

// A wait's length as the indicator shows it: "8秒", "1分05秒".
std::string elapsed_text(std::chrono::seconds elapsed);

class WaitIndicator {
 public:
  explicit WaitIndicator(std::string label);
  ~WaitIndicator();
  WaitIndicator(const WaitIndicator&) = delete;
  WaitIndicator& operator=(const WaitIndicator&) = delete;

  // Advances the animation; call it every 100 ms or so while waiting.
  void tick();

 private:
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  size_t frame_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace dialogue
