// The failures the seams throw, which end the program. Each carries what
// `main` needs to print a short Japanese report and to pick the exit status;
// none holds a secret.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

// A file or directory could not be created, read or written, or is not
// something the program should read at all.
class FileError : public std::runtime_error {
 public:
  enum class Problem {
    kSystem,          // the system refused; error_number() says why
    kNotRegularFile,  // a FIFO, device or other special file
    kTooLarge,        // larger than any env file the program reads
    kOthersCanWrite,  // another user could change it (its mode or access list)
    kNotTheUsers,     // it belongs to another user
    kDanglingLink,    // a symbolic link whose target does not exist
    kUtf16,           // saved as UTF-16, which the env-file reader does not read
    kLockHeld,        // a lock file another process has held for too long
    kFolderReadOnly,  // a folder the user may not create files in, where a write is needed
  };

  FileError(const std::string& path, int error_number)
      : std::runtime_error(std::strerror(error_number)),
        path_(path),
        problem_(Problem::kSystem),
        error_number_(error_number) {}
  // `is_folder`: `path` names a folder (on the way to the file) rather than the file.
  FileError(const std::string& path, Problem problem, bool is_folder = false)
      : std::runtime_error(problem_text(problem)),
        path_(path),
        problem_(problem),
        error_number_(0),
        is_folder_(is_folder) {}
  const std::string& path() const { return path_; }
  Problem problem() const { return problem_; }
  int error_number() const { return error_number_; }
  bool is_folder() const { return is_folder_; }

 private:
  static const char* problem_text(Problem problem) {
    switch (problem) {
      case Problem::kTooLarge:
        return "file too large";
      case Problem::kOthersCanWrite:
        return "others can write it";
      case Problem::kNotTheUsers:
        return "owned by another user";
      case Problem::kDanglingLink:
        return "link to a missing file";
      case Problem::kUtf16:
        return "saved as UTF-16";
      case Problem::kLockHeld:
        return "held by another process";
      case Problem::kFolderReadOnly:
        return "folder not writable";
      default:
        return "not a regular file";
    }
  }

  std::string path_;
  Problem problem_;
  int error_number_;
  bool is_folder_ = false;
};

// Standard output could not be written (a full disk, a closed terminal).
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(int error_number)
      : std::runtime_error(std::strerror(error_number)), error_number_(error_number) {}
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// Standard input ended (or failed) while the program waited for a line.
class InputEnded : public std::runtime_error {
 public:
  InputEnded() : std::runtime_error("standard input ended") {}
};

// The user asked the program to stop (SIGINT, SIGTERM, SIGHUP or SIGQUIT).
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal_number)
      : std::runtime_error("interrupted"), signal_number_(signal_number) {}
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

}  // namespace platform
