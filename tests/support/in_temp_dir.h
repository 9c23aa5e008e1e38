// A test fixture with a private temporary folder of its own, removed after
// each test: paths of files in it, and the names a folder holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_env.h"

namespace testenv {

class InTempDir : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  // The names in `folder` (the temporary folder when empty).
  std::set<std::string> names_in(const std::string& folder = {}) const {
    std::set<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder.empty() ? dir.path() : folder))
      names.insert(entry.path().filename().string());
    return names;
  }
};

}  // namespace testenv
