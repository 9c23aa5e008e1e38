// Rules of Windows paths that need no system call, for files_windows.cpp
// and its tests: where in a path the folders that may be created begin.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace platform {

// Where the search for the end of the first folder that could be created
// begins: past a drive ("C:\") or a network share ("\\server\share\"), which
// are never created (a roaming profile may live on a share).
inline size_t first_creatable(const std::string& path) {
  if (path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0) {
    const size_t server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string::npos) return path.size();
    const size_t share_end = path.find_first_of("\\/", server_end + 1);
    return share_end == std::string::npos ? path.size() : share_end + 1;
  }
  const bool drive = path.size() >= 2 && path[1] == ':';
  return drive ? std::min<size_t>(path.size(), 3) : 1;
}

}  // namespace platform
