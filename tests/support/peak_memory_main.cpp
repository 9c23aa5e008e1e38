// Runs a command and writes its peak resident memory, in KiB, to a file:
//   peak_memory REPORT_FILE PROGRAM [ARGS...]
// Linux counts the pages a process had before exec in its peak, so a program
// forked straight from a large test process would be charged for that
// process too; forked from this small one, it is charged for itself alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return 125;
  std::ofstream(argv[1]) << usage.ru_maxrss << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
