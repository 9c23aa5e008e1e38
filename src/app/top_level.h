// The one place where every failure that ends the program is caught: it is
// reported in Japanese on standard error and turned into the exit status. A
// stop signal outranks whatever failure it arrives during: the run then
// ends with the signal's status and no report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace app {

// Writes `lines` to standard error, each as one line that nothing in it can
// make act on the terminal (reports may carry the service's words, paths).
void report(const std::vector<std::string>& lines);

// Runs `run` and returns its exit status, or the status of the failure it
// ended with. `throw_if_stopped` throws platform::Interrupted when a stop
// signal has arrived; the program's is platform::throw_if_interrupted.
int run_and_report(const std::function<int()>& run,
                   const std::function<void()>& throw_if_stopped = platform::throw_if_interrupted);

}  // namespace app
