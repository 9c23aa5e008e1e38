/*
 * Turns failed file and output operations into exceptions whose what() is a short text. A system
 * failure takes that text from strerror and keeps its error number; a refusal the program decides
 * on takes a fixed phrase and stores 0 instead.
 */
#include "platform/errors.h"

#include <cstring>

namespace platform {

namespace {

const char* problem_text(FileError::Problem problem) {
  switch (problem) {
    case FileError::Problem::kTooLarge:
      return "file too large";
    case FileError::Problem::kOthersCanWrite:
      return "others can write it";
    case FileError::Problem::kNotTheUsers:
      return "owned by another user";
    case FileError::Problem::kDanglingLink:
      return "link to a missing file";
    default:
      return "not a regular file";
  }
}

}  // namespace

// The number arrives by value, so the caller's errno is read before strerror or a string copy can
// change it.
FileError::FileError(const std::string& path, int error_number)
    : std::runtime_error(std::strerror(error_number)),
      path_(path),
      problem_(Problem::kSystem),
      error_number_(error_number) {}

FileError::FileError(const std::string& path, Problem problem, bool is_folder)
    : std::runtime_error(problem_text(problem)),
      path_(path),
      problem_(problem),
      error_number_(0),
      is_folder_(is_folder) {}

OutputError::OutputError(int error_number)
    : std::runtime_error(std::strerror(error_number)), error_number_(error_number) {}

}  // namespace platform
