// Env files that are not what they seem: a FIFO, something huge, leftovers of
// a killed run, and files or folders that other users can change or read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string KEY = "sk-proj-files-test";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
const std::string SAVED_OK = "保存されたAPIキーが確認されました。アクセスを許可します。\n";

class HostileFilesE2E : public ::testing::Test {
 protected:
  runner::Result run(const std::string& input, const runner::Env& extra = {}) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url(), extra), input,
                                 10'000);
  }
  std::string env_file() const { return testenv::env_file_in(home.path()); }
  std::string config_dir() const { return home.path() + "/.config/myapp"; }

  testenv::TempDir home;
  fake::FakeOpenAi server;
};

TEST_F(HostileFilesE2E, AFifoInPlaceOfTheEnvFileIsRefusedAtOnce) {
  std::filesystem::create_directories(config_dir());
  ASSERT_EQ(::mkfifo(env_file().c_str(), 0600), 0);
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "エラー: " + env_file() +
                            " は通常のファイルではないため、読み書きしません。\n"
                            "そこにある名前付きパイプやデバイスなどを取り除いてから、もう一度お試し"
                            "ください。\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(HostileFilesE2E, AnOversizedEnvFileIsRefusedAndLeftAlone) {
  const std::string content = "OPENAI_API_KEY=" + KEY + "\n" + std::string(2 << 20, '#') + "\n";
  testenv::write_file(env_file(), content);
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("エラー: " + env_file() +
                                     " が大きすぎるため、読み込みません（上限 1 MiB）。\n"))
      << result.err;
  EXPECT_EQ(testenv::read_file(env_file()), content);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HostileFilesE2E, TemporaryFilesLeftByAKilledRunAreRemoved) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=" + KEY + "\n");
  testenv::write_file(env_file() + ".tmp-Qx81Zb", "OPENAI_API_KEY=sk-proj-half-written\n");
  testenv::write_file(config_dir() + "/notes.txt", "mine\n");
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(env_file() + ".tmp-Qx81Zb"));
  EXPECT_TRUE(std::filesystem::exists(config_dir() + "/notes.txt"));
}

// The file names the service; if others can change it, they could send the
// key wherever they like. Here the default address is reached only through a
// proxy that refuses, so nothing leaves this machine.
TEST_F(HostileFilesE2E, AFileOthersCanChangeDoesNotChooseTheService) {
  struct Case {
    const char* name;
    mode_t dir_mode, file_mode;
    bool base_url_used;
    std::string warning;
  } cases[] = {
      {"private", 0700, 0600, true, ""},
      {"world-writable folder", 0777, 0600, false, "ほかのユーザーも書き換えられます"},
      {"group-writable file", 0700, 0660, false, "ほかのユーザーも書き換えられます"},
      {"world-readable file", 0755, 0644, true, "ほかのユーザーも読めます"},
  };
  for (const Case& c : cases) {
    testenv::TempDir fresh_home;
    const std::string file = testenv::env_file_in(fresh_home.path());
    testenv::write_file(file,
                        "OPENAI_API_KEY=" + KEY + "\nOPENAI_BASE_URL=" + server.base_url() + "\n");
    ::chmod((fresh_home.path() + "/.config/myapp").c_str(), c.dir_mode);
    ::chmod(file.c_str(), c.file_mode);
    server.clear_records();
    runner::Env env = {{"HOME", fresh_home.path()},
                       {"PATH", "/usr/bin:/bin"},
                       {"https_proxy", "http://127.0.0.1:1"}};
    const runner::Result result = runner::run_with_pipe(env, ONE_QUIZ, 15'000);
    EXPECT_EQ(server.requests().empty(), !c.base_url_used) << c.name;
    EXPECT_EQ(result.exit_code, c.base_url_used ? 0 : 2) << c.name << ": " << result.err;
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "") << c.name;
    } else {
      EXPECT_TRUE(result.err.starts_with("警告: " + file)) << c.name << ": " << result.err;
      EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.name;
    }
    EXPECT_EQ(result.err.find(KEY), std::string::npos) << c.name;
    struct stat st;
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, c.file_mode) << c.name << ": the user's modes stay";
    ::chmod((fresh_home.path() + "/.config/myapp").c_str(), 0700);
  }
}

}  // namespace
