#include "platform/errors.h"

#include <cstring>

namespace platform {

FileError::FileError(const std::string& path, int error_number)
    : std::runtime_error(path + ": " + std::strerror(error_number)),
      path_(path),
      error_number_(error_number) {}

}  // namespace platform
