// The environment on Windows: the variables the env file brings reach the
// process block, where libcurl looks, without overriding what is set.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace {

// The process block is the environment on Windows: what the env file adds
// is seen there (where libcurl looks), names match without regard to case,
// and many variables load in one call.
TEST(EnvironmentOnWindows, LoadsIntoTheProcessBlock) {
  ::SetEnvironmentVariableW(L"QV_WIN_SET", L"environment");
  std::map<std::string, std::string> variables = {
      {"QV_WIN_SET", "file"}, {"qv_win_set", "file too"}, {"QV_WIN_NEW", "山田"}};
  for (int i = 0; i < 2'000; ++i) variables.try_emplace("QV_WIN_MANY_" + std::to_string(i), 1, 'x');
  platform::add_missing_variables(variables);
  EXPECT_EQ(platform::get_variable("QV_WIN_SET"), "environment");
  EXPECT_EQ(platform::get_variable("QV_WIN_NEW"), "山田");
  EXPECT_EQ(platform::get_variable("QV_WIN_MANY_1999"), "x");
  wchar_t raw[16];
  EXPECT_EQ(::GetEnvironmentVariableW(L"QV_WIN_NEW", raw, 16), 2u);
  EXPECT_EQ(platform::get_variable("QV_WIN_UNSET"), std::nullopt);
  // An empty variable holds nothing: the file's value counts.
  ::SetEnvironmentVariableW(L"QV_WIN_EMPTY", L"");
  platform::add_missing_variables({{"qv_win_empty", "from the file"}});
  EXPECT_EQ(platform::get_variable("QV_WIN_EMPTY"), "from the file");
}

// cmd.exe keeps each drive's folder in variables named "=C:"; the process
// block cannot be set with them in it, and the file's settings must still
// arrive.
TEST(EnvironmentOnWindows, CmdsDriveFolderVariablesDoNotStopTheLoad) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"=Q:", L"Q:\\work"));
  platform::add_missing_variables({{"QV_AFTER_CMD", "from the file"}});
  EXPECT_EQ(platform::get_variable("QV_AFTER_CMD"), "from the file");
}

}  // namespace
