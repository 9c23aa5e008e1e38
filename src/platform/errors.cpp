#include "platform/errors.h"

#include <cstring>

namespace platform {

namespace {

const char* problem_text(FileError::Problem problem) {
  return problem == FileError::Problem::kTooLarge ? "file too large" : "not a regular file";
}

}  // namespace

FileError::FileError(const std::string& path, int error_number)
    : std::runtime_error(std::strerror(error_number)),
      path_(path),
      problem_(Problem::kSystem),
      error_number_(error_number) {}

FileError::FileError(const std::string& path, Problem problem)
    : std::runtime_error(problem_text(problem)), path_(path), problem_(problem), error_number_(0) {}

OutputError::OutputError(int error_number)
    : std::runtime_error(std::strerror(error_number)), error_number_(error_number) {}

}  // namespace platform
