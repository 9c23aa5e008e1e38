// The env file on Windows, through the wide-character APIs: a folder named in
// Japanese (as a profile like C:\Users\山田 is), private creation, the atomic
// and locked save, and the refusal of what is not a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <initializer_list>

#include "apikey/env_file.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/wide_text.h"

namespace {

namespace fs = std::filesystem;

class FilesOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"quorvath-test-" + std::to_wstring(::GetCurrentProcessId()));
    dir_ = platform::to_utf8((root_ / L"山田" / L".config" / L"myapp").wstring());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::string dir_;
};

TEST_F(FilesOnWindows, SavesThroughAJapaneseFolderAndKeepsOtherLines) {
  platform::make_private_dirs(dir_);
  const std::string file = dir_ + "\\.env";
  platform::create_private_file_if_missing(file);
  EXPECT_EQ(platform::read_file_if_exists(file, 1024), "");
  // What the program creates passes its own strict check.
  EXPECT_NO_THROW(platform::check_private(file, platform::to_utf8(root_.wstring())));
  EXPECT_FALSE(platform::others_can_read(file));

  {
    HANDLE h = ::CreateFileW(platform::to_wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                             TRUNCATE_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char content[] = "# 設定\r\nOPENAI_API_KEY=sk-old-1\r\nLAST=1";
    DWORD written = 0;
    ::WriteFile(h, content, sizeof content - 1, &written, nullptr);
    ::CloseHandle(h);
  }
  apikey::write_env_entry(file, "OPENAI_API_KEY", "sk-proj-new-1");
  EXPECT_EQ(platform::read_file_if_exists(file, 1024),
            "# 設定\r\nOPENAI_API_KEY=sk-proj-new-1\r\nLAST=1");
  for (const auto& entry : fs::directory_iterator(platform::to_wide(dir_)))
    EXPECT_EQ(entry.path().filename().wstring().find(L".tmp-"), std::wstring::npos);
}

TEST_F(FilesOnWindows, StaleTemporaryFilesAreRemovedAndOthersKept) {
  platform::make_private_dirs(dir_);
  const std::string file = dir_ + "\\.env";
  for (const char* name : {".env.tmp-Ab12Cd", "notes.txt"}) {
    HANDLE h = ::CreateFileW(platform::to_wide(dir_ + "\\" + name).c_str(), GENERIC_WRITE, 0,
                             nullptr, CREATE_NEW, 0, nullptr);
    ::CloseHandle(h);
  }
  platform::remove_stale_temp_files(file, apikey::take_env_lock(file));
  EXPECT_FALSE(fs::exists(platform::to_wide(dir_ + "\\.env.tmp-Ab12Cd")));
  EXPECT_TRUE(fs::exists(platform::to_wide(dir_ + "\\notes.txt")));
}

// The same report as on Linux: not a regular file, not "Permission denied".
TEST_F(FilesOnWindows, AFolderWhereTheFileShouldBeIsRefused) {
  platform::make_private_dirs(dir_ + "\\.env");
  for (const auto& attempt : std::initializer_list<std::function<void()>>{
           [&] { platform::read_file_if_exists(dir_ + "\\.env", 1024); },
           [&] { apikey::write_env_entry(dir_ + "\\.env", "A", "1"); },
           [&] { platform::check_private(dir_ + "\\.env", platform::to_utf8(root_.wstring())); }}) {
    try {
      attempt();
      ADD_FAILURE() << "a folder was taken for the file";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.problem(), platform::FileError::Problem::kNotRegularFile) << e.what();
    }
  }
}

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

}  // namespace
