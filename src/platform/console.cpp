// What the console seam does the same way on every system, built on the
// parts that differ (console_posix.cpp, console_windows.cpp).
#include "platform/console.h"

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

// How often a wait looks for a signal.
constexpr long SLEEP_SLICE_MS = 100;

}  // namespace

void sleep_interruptibly(long milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    throw_if_interrupted();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    idle(std::min<long>(static_cast<long>(left.count()), SLEEP_SLICE_MS));
  }
}

}  // namespace platform
