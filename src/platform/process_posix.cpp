/*
 * Fills closed standard descriptors from the null device in ascending order, then disables core
 * dumps.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace platform {

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

void open_if_closed(int fd, int flags) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  // The lowest free descriptor is the one that is missing.
  const int opened = ::open(NULL_DEVICE, flags);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

void forbid_core_dumps() {
  // Soft and hard limit both zero: without privilege, the process cannot raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace

void prepare_process() {
  // With 0 and 1 both closed, open returns 0 here, then 1 below, so neither needs dup2.
  open_if_closed(0, O_RDONLY);
  open_if_closed(1, O_WRONLY);
  open_if_closed(2, O_WRONLY);
  forbid_core_dumps();
}

}  // namespace platform
