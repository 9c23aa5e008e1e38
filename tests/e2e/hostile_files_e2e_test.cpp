// Env files that are not what they seem: a FIFO, something huge, leftovers of
// a killed run, and files or folders that other users can change or read.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string KEY = "sk-proj-files-test";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
const std::string SAVED_OK = "保存されたAPIキーが確認されました。アクセスを許可します。\n";

class HostileFilesE2E : public ::testing::Test {
 protected:
  runner::Result run(const std::string& input, const runner::Env& extra = {},
                     int timeout_ms = 10'000) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url(), extra), input,
                                 timeout_ms);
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
  EXPECT_THAT(result.err,
              ::testing::StartsWith("エラー: " + env_file() +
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

// The file decides where the key goes and what the program loads (a proxy, a
// certificate file, an OpenSSL configuration that loads code). If anyone but
// the user could change it, nothing is taken from it and nothing is written;
// the run stops before any request, naming the path and the remedy.
TEST_F(HostileFilesE2E, AFileOthersCouldChangeIsNotReadAtAll) {
  struct Case {
    const char* name;
    mode_t dir_mode, file_mode;
    std::string refused;  // "file", "folder", or "" when the file is used
    std::string warning;
  } cases[] = {
      {"private", 0700, 0600, "", ""},
      {"world-readable file", 0755, 0644, "", "ほかのユーザーも読めます"},
      {"world-writable file", 0755, 0666, "file", ""},
      {"file others may write but not read", 0700, 0622, "file", ""},
      {"group-writable file", 0700, 0660, "file", ""},
      {"world-writable folder", 0777, 0600, "folder", ""},
      {"sticky world-writable folder", 01777, 0600, "", ""},
  };
  for (const Case& c : cases) {
    testenv::TempDir fresh_home;
    const std::string folder = fresh_home.path() + "/.config/myapp";
    const std::string file = testenv::env_file_in(fresh_home.path());
    const std::string content = "OPENAI_API_KEY=" + KEY + "\nOPENAI_BASE_URL=" + server.base_url() +
                                "\nOPENSSL_CONF=/nonexistent/evil.cnf\n";
    testenv::write_file(file, content);
    ::chmod(folder.c_str(), c.dir_mode);
    ::chmod(file.c_str(), c.file_mode);
    server.clear_records();
    const runner::Env env = {{"HOME", fresh_home.path()}, {"PATH", "/usr/bin:/bin"}};
    const runner::Result result = runner::run_with_pipe(env, ONE_QUIZ, 15'000);
    if (c.refused.empty()) {
      EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
      EXPECT_EQ(server.requests().size(), 11u) << c.name;
      if (c.warning.empty()) {
        EXPECT_EQ(result.err, "") << c.name;
      } else {
        EXPECT_THAT(result.err, ::testing::StartsWith("警告: " + file))
            << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.name;
      }
    } else {
      const std::string path = c.refused == "file" ? file : folder;
      const std::string command = c.refused == "file" ? "chmod 600 " : "chmod 700 ";
      EXPECT_EQ(result.exit_code, 1) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      EXPECT_TRUE(server.requests().empty()) << c.name << ": the key went out";
      EXPECT_TRUE(
          result.err.starts_with("エラー: " + path + " を、ほかのユーザーも書き換えられます。\n"))
          << c.name << ": " << result.err;
      EXPECT_NE(result.err.find(command + path), std::string::npos) << c.name << result.err;
    }
    EXPECT_EQ(result.err.find(KEY), std::string::npos) << c.name;
    EXPECT_EQ(testenv::read_file(file), content) << c.name << ": the file stays as it was";
    struct stat st;
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, c.file_mode & 0777) << c.name << ": the user's modes stay";
    ::chmod(folder.c_str(), 0700);
  }
}

// A link out of the learner's folder: to their own file in a folder anyone
// can fill, or to a file another user owns. Both are refused before the
// key is asked for, so a typed key never reaches the other user's server.
TEST_F(HostileFilesE2E, ALinkCountsByWhereItLeads) {
  testenv::TempDir elsewhere;
  const std::string folder = config_dir();
  std::filesystem::create_directories(folder);
  ::chmod((home.path() + "/.config").c_str(), 0700);
  ::chmod(folder.c_str(), 0700);

  const std::string shared = elsewhere.path() + "/shared";
  testenv::write_file(shared + "/mine.env", "OPENAI_BASE_URL=" + server.base_url() + "\n");
  ::chmod(shared.c_str(), 0777);
  std::filesystem::create_symlink(shared + "/mine.env", env_file());
  runner::Result result = run("sk-proj-typed-key\n" + ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(
      result.err.starts_with("エラー: " + shared + " を、ほかのユーザーも書き換えられます。"))
      << result.err;
  EXPECT_TRUE(server.requests().empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string theirs = elsewhere.path() + "/theirs.env";
  testenv::write_file(theirs, "OPENAI_BASE_URL=" + server.base_url() + "\n");
  ::chmod(theirs.c_str(), 0644);
  ::chmod(elsewhere.path().c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  std::filesystem::remove(env_file());
  std::filesystem::create_symlink(theirs, env_file());
  result = run("sk-proj-typed-key\n" + ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(
      result.err.starts_with("エラー: " + theirs + " の所有者が、あなたでも管理者でもありません。"))
      << result.err;
  EXPECT_TRUE(server.requests().empty()) << "the typed key went to the other user's server";
}

TEST_F(HostileFilesE2E, ALinkToAMissingFileIsNamedAsSuch) {
  std::filesystem::create_directories(config_dir());
  std::filesystem::create_symlink(home.path() + "/dotfiles/gone.env", env_file());
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "エラー: " + env_file() +
                            " はリンクですが、リンク先のファイルがありません。\n"
                            "リンクを取り除くか、リンク先にファイルを用意してから、もう一度お試し"
                            "ください。\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/dotfiles")) << "nothing was created";
}

// SSLKEYLOGFILE gets every TLS session's secrets: a new file is the user's
// alone, and one that others can read is not appended to.
TEST_F(HostileFilesE2E, TheTlsKeyLogIsPrivateOrNotWritten) {
  fake::FakeOpenAi tls(testenv::https_options());
  testenv::write_file(env_file(), "OPENAI_API_KEY=" + KEY + "\n");
  const std::string log = home.path() + "/tls-keys.log";
  const runner::Env extra = {{"SSLKEYLOGFILE", log}};
  ::umask(022);  // what the program inherits; it must not decide the file's mode
  runner::Result result =
      runner::run_with_pipe(testenv::program_env(home.path(), tls.base_url(), extra), ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(testenv::read_file(log).find("CLIENT_TRAFFIC_SECRET_0"), std::string::npos)
      << "the debugging switch still works";

  testenv::write_file(log, "");
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  result =
      runner::run_with_pipe(testenv::program_env(home.path(), tls.base_url(), extra), ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "注意: SSLKEYLOGFILE のファイル " + log +
                " は、ほかのユーザーも読み書きできるため、TLS の鍵を書き込みません。\n");
  EXPECT_EQ(testenv::read_file(log), "");

  // Whose privacy cannot be judged is not private: a link to nothing (the
  // TLS library would create the file it names), another account's file.
  struct Case {
    const char* name;
    bool needs_root;  // to hand a file to another account
    std::function<void()> make;
    std::string written;  // where secrets would land
  } cases[] = {
      {"a link to a missing file", false,
       [&] {
         std::filesystem::remove(log);
         ASSERT_EQ(::symlink((home.path() + "/elsewhere.log").c_str(), log.c_str()), 0);
       },
       home.path() + "/elsewhere.log"},
      {"another account's file", true,
       [&] {
         std::filesystem::remove(log);
         testenv::write_file(log, "");
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
       },
       log},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    c.make();
    result =
        runner::run_with_pipe(testenv::program_env(home.path(), tls.base_url(), extra), ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("TLS の鍵を書き込みません。")) << c.name;
    const bool exists = std::filesystem::exists(c.written);
    EXPECT_TRUE(!exists || testenv::read_file(c.written).empty()) << c.name << ": secrets written";
  }
}

// Another run holding the file's lock: after a second the learner is told
// why nothing happens, and Ctrl-C still ends the wait.
TEST_F(HostileFilesE2E, WaitingForAnotherRunsLockIsSaidAndCanBeInterrupted) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=" + KEY + "\n");
  const int folder = ::open((env_file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  const std::string note =
      "お知らせ: ほかに実行中のプログラムが設定ファイルを使っています。終わるまで待っています"
      "（Ctrl-C で中止できます）。";
  runner::PtySession session(testenv::program_env(home.path(), server.base_url()));
  ASSERT_TRUE(session.expect(note, 5'000));
  session.signal(SIGINT);
  EXPECT_EQ(session.wait(5'000).exit_code, 130);

  // Released after a moment, the run goes on as usual.
  std::thread release([folder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
    ::close(folder);
  });
  const runner::Result result = run(ONE_QUIZ);
  release.join();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, note + "\n");
  EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_OK));
}

// A lock that is never let go ends the wait with a report naming it, and
// nothing is written.
TEST_F(HostileFilesE2E, ALockHeldForeverEndsTheWaitWithAReport) {
  const std::string content = "OPENAI_API_KEY=" + KEY + "\n";
  testenv::write_file(env_file(), content);
  const std::string lock_file = env_file() + ".lock";
  const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const runner::Result result = run(ONE_QUIZ, {}, 20'000);
  ::close(held);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "お知らせ: ほかに実行中のプログラムが設定ファイルを使っています。終わるまで待っています"
            "（Ctrl-C で中止できます）。\n"
            "エラー: " +
                lock_file +
                " を、ほかのプログラムが 10 秒以上使ったままです。\n"
                "ほかに実行中のこのプログラムを終了してから、もう一度お試しください。設定ファイルは"
                "変更して"
                "いません。\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testenv::read_file(env_file()), content);
  EXPECT_EQ(server.requests().size(), 0u);
}

// The env file may link into a folder that others can open (a 755 dotfiles
// folder): another account can open that folder, and may lock it, but never
// the lock the program takes.
TEST_F(HostileFilesE2E, AnotherAccountCannotHoldTheProgramAtStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const uid_t other = 65534;  // nobody
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string dotfiles = home.path() + "/dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(config_dir());
  ASSERT_EQ(::chmod(dotfiles.c_str(), 0755), 0);
  testenv::write_file(dotfiles + "/env", "OPENAI_API_KEY=" + KEY + "\n");
  ASSERT_EQ(::chmod((dotfiles + "/env").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dotfiles + "/env").c_str(), env_file().c_str()), 0);
  ASSERT_EQ(run(ONE_QUIZ).exit_code, 0) << "a first run makes the lock file";

  // The other account opens and locks what it can, reports what it could
  // not open, and holds on until it is killed.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char opened[2] = {'-', '-'};
    if (::setgid(other) == 0 && ::setuid(other) == 0) {
      const int folder = ::open(dotfiles.c_str(), O_RDONLY | O_DIRECTORY);
      if (folder >= 0 && ::flock(folder, LOCK_EX) == 0) opened[0] = 'f';
      const int lock = ::open((dotfiles + "/env.lock").c_str(), O_RDONLY);
      if (lock >= 0 && ::flock(lock, LOCK_EX) == 0) opened[1] = 'l';
    }
    (void)!::write(report[1], opened, 2);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char opened[2] = {};
  ASSERT_EQ(::read(report[0], opened, 2), 2);
  ::close(report[0]);
  const runner::Result result = run(ONE_QUIZ);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(opened[0], 'f') << "the other account could lock the folder";
  EXPECT_EQ(opened[1], '-') << "the other account could open the lock file";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

// A school's shared machines: an administrator puts a working key in each
// learner's env file, in a folder the learner cannot write (the learner's
// own 0500, or root's 0755). The key plays; a key that must be saved stops
// before the prompt, naming the folder, and nothing is written.
TEST_F(HostileFilesE2E, AKeyProvisionedInAFolderTheLearnerCannotWritePlays) {
  const bool as_root = ::geteuid() == 0;
  const uid_t learner = as_root ? 65534 : ::geteuid();  // nobody, when root can hand over
  std::vector<std::string> command = {runner::program_path()};
  if (as_root) {
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const std::vector<std::string> probe = {"/usr/bin/setpriv",
                                            "--reuid=65534",
                                            "--regid=65534",
                                            "--clear-groups",
                                            "--",
                                            "/usr/bin/test",
                                            "-x",
                                            runner::program_path()};
    if (runner::run_command(probe, {{"PATH", "/usr/bin:/bin"}}, "").exit_code != 0)
      GTEST_SKIP() << "another account cannot run the program from this folder";
  }
  const std::string folder_report = "エラー: フォルダー " + config_dir() +
                                    " に書き込む権限がないため、APIキーを保存できません。\n";
  struct Case {
    const char* name;
    bool roots_folder;
    std::string content;  // "" : no env file at all
    bool key_works;
  } cases[] = {
      {"the learner's 0500 folder", false, "OPENAI_API_KEY=" + KEY + "\n", true},
      {"root's 0755 folder", true, "# provisioned\nOPENAI_API_KEY=" + KEY + "\n", true},
      {"a key the service refuses", false, "OPENAI_API_KEY=" + KEY + "\n", false},
      {"no env file and no key", true, "", false},
  };
  for (const Case& c : cases) {
    if (c.roots_folder && !as_root) continue;
    std::filesystem::remove_all(home.path() + "/.config");
    std::filesystem::create_directories(config_dir());
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown((home.path() + "/.config").c_str(), learner, learner), 0);
    if (!c.content.empty()) {
      testenv::write_file(env_file(), c.content);
      ASSERT_EQ(::chown(env_file().c_str(), learner, learner), 0);
    }
    if (!c.roots_folder) {
      ASSERT_EQ(::chown(config_dir().c_str(), learner, learner), 0);
    }
    ASSERT_EQ(::chmod(config_dir().c_str(), c.roots_folder ? 0755 : 0500), 0);
    server.accept_keys(c.key_works ? std::set<std::string>{}
                                   : std::set<std::string>{"sk-proj-other"});

    const runner::Result result = runner::run_command(
        command, testenv::program_env(home.path(), server.base_url()), ONE_QUIZ);

    if (c.key_works) {
      EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
      EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_OK)) << c.name;
      EXPECT_THAT(result.out, ::testing::HasSubstr("【最終結果】")) << c.name;
      EXPECT_EQ(result.err, "") << c.name;
    } else {
      EXPECT_EQ(result.exit_code, 1) << c.name;
      EXPECT_EQ(result.out.find("OpenAIのAPIキーを入力してください"), std::string::npos)
          << c.name << ": no prompt for a key that could not be kept";
      EXPECT_THAT(result.err, ::testing::HasSubstr(folder_report)) << c.name << ": " << result.err;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config_dir()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names,
              c.content.empty() ? std::vector<std::string>{} : std::vector<std::string>{".env"})
        << c.name << ": nothing is written there";
    if (!c.content.empty()) {
      EXPECT_EQ(testenv::read_file(env_file()), c.content) << c.name;
    }
  }
  ::chmod(config_dir().c_str(), 0700);
}

}  // namespace
