// The env file on disk: private creation, atomic and locked replacement,
// refusal of special and oversized files, linear loading, and the strict
// modes that keep files other users could change from being read. POSIX file semantics (modes,
// FIFOs, fork).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "apikey/env_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "test_env.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class EnvFileOnDisk : public ::testing::Test {
 protected:
  testenv::TempDir dir;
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

TEST_F(EnvFileOnDisk, CreatesPrivateFolderAndFileWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  platform::make_private_dirs(path("a/b/c"));
  platform::create_private_file_if_missing(path("a/b/c/.env"));
  ::umask(saved);
  EXPECT_EQ(testenv::file_mode(path("a")), 0700u);
  EXPECT_EQ(testenv::file_mode(path("a/b/c")), 0700u);
  EXPECT_EQ(testenv::file_mode(path("a/b/c/.env")), 0600u);
  EXPECT_EQ(testenv::read_file(path("a/b/c/.env")), "");
}

TEST_F(EnvFileOnDisk, LeavesAnExistingFileAlone) {
  testenv::write_file(path(".env"), "A=1\n");
  platform::create_private_file_if_missing(path(".env"));
  EXPECT_EQ(testenv::read_file(path(".env")), "A=1\n");
}

TEST_F(EnvFileOnDisk, WriteFollowsSymlinkAndKeepsIt) {
  testenv::write_file(path("dotfiles/env"), "A=1\n");
  std::filesystem::create_symlink(path("dotfiles/env"), path(".env"));
  apikey::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-a-b");
  EXPECT_TRUE(std::filesystem::is_symlink(path(".env")));
  EXPECT_EQ(testenv::read_file(path("dotfiles/env")), "A=1\nOPENAI_API_KEY=sk-a-b\n");
  EXPECT_EQ(testenv::file_mode(path("dotfiles/env")), 0600u);
  // no temporary file is left behind; the lock is beside the real file
  EXPECT_EQ(names_in(path("dotfiles")), (std::set<std::string>{"env", "env.lock"}));
}

TEST_F(EnvFileOnDisk, AWriteThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  const std::string original = "A=1\nOPENAI_API_KEY=sk-old-1\n";
  testenv::write_file(path(".env"), original);
  // A child whose files may not grow past a few bytes stands in for a full disk.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit tiny{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    try {
      apikey::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-proj-" + std::string(64, 'x'));
    } catch (const platform::FileError& e) {
      // The temporary file is gone by then: the report names the env file.
      ::_exit(e.path() == path(".env") ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the failure is reported, naming the env file (status " << WEXITSTATUS(status) << ")";
  EXPECT_EQ(testenv::read_file(path(".env")), original);
  EXPECT_EQ(names_in(), (std::set<std::string>{".env", ".env.lock"})) << "no temporary file left";
}

TEST_F(EnvFileOnDisk, DirectoryInTheWayIsAFileError) {
  std::filesystem::create_directories(path("dir/.env"));
  EXPECT_THROW(apikey::write_env_entry(path("dir/.env"), "A", "1"), platform::FileError);
  testenv::write_file(path("file"), "");
  EXPECT_THROW(platform::make_private_dirs(path("file/sub")), platform::FileError);
}

TEST_F(EnvFileOnDisk, SpecialFilesAreRefusedWithoutBlocking) {
  ::mkfifo(path("fifo").c_str(), 0600);  // opening it for reading would wait for a writer
  std::filesystem::create_symlink("/dev/zero", path("zero"));  // endless
  for (const char* name : {"fifo", "zero"}) {
    try {
      apikey::load_env_file(path(name));
      ADD_FAILURE() << name << " was read";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.problem(), platform::FileError::Problem::kNotRegularFile) << name;
    }
    EXPECT_THROW(apikey::write_env_entry(path(name), "A", "1"), platform::FileError) << name;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
}

TEST_F(EnvFileOnDisk, AFileOverTheLimitIsRefusedAndLeftAsItIs) {
  const std::string huge = "A=1\n" + std::string(apikey::MAX_ENV_FILE_BYTES, '#') + "\n";
  testenv::write_file(path(".env"), huge);
  try {
    apikey::load_env_file(path(".env"));
    ADD_FAILURE() << "an oversized file was read";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.problem(), platform::FileError::Problem::kTooLarge);
  }
  EXPECT_THROW(apikey::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-a-b"),
               platform::FileError);
  EXPECT_EQ(testenv::read_file(path(".env")), huge);
}

// PowerShell 5.1 writes UTF-16 by default: appending an ASCII line to it
// would leave a file that no tool reads.
TEST_F(EnvFileOnDisk, AUtf16FileIsRefusedAndLeftAsItIs) {
  for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
    const std::string utf16 = mark + std::string("O\0=\0x\0\r\0\n\0", 10);
    testenv::write_file(path(".env"), utf16);
    try {
      apikey::load_env_file(path(".env"));
      ADD_FAILURE() << "a UTF-16 file was read";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.problem(), platform::FileError::Problem::kUtf16);
      EXPECT_EQ(e.path(), path(".env"));
    }
    EXPECT_THROW(apikey::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-a-b"),
                 platform::FileError);
    EXPECT_EQ(testenv::read_file(path(".env")), utf16);
  }
}

// A file just under the limit loads; a save that would take it over is
// refused before anything is written, or the next start would refuse it.
TEST_F(EnvFileOnDisk, ASaveNeverMakesAFileTheReaderRefuses) {
  const std::string full(apikey::MAX_ENV_FILE_BYTES, '#');
  testenv::write_file(path(".env"), full);
  EXPECT_NO_THROW(apikey::load_env_file(path(".env")));
  try {
    apikey::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-proj-abc");
    ADD_FAILURE() << "the save went through";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.problem(), platform::FileError::Problem::kTooLarge);
    EXPECT_EQ(e.path(), path(".env"));
  }
  EXPECT_EQ(testenv::read_file(path(".env")), full);
  EXPECT_EQ(names_in(), (std::set<std::string>{".env", ".env.lock"}))
      << "no temporary file is left";
}

// Whoever can open a file can hold a lock on it: the lock is a file only the
// user can open, whatever the umask or a chmod by hand, and never one a link
// leads to.
TEST_F(EnvFileOnDisk, TheLockIsAFileOnlyTheUserCanOpen) {
  const std::string env = path(".env");
  const std::string lock_file = platform::lock_file_of(env);
  EXPECT_EQ(lock_file, path(".env.lock"));
  const mode_t old_umask = ::umask(0);
  { const platform::FileLock lock = apikey::take_env_lock(env); }
  EXPECT_EQ(testenv::file_mode(lock_file), 0600u);
  ASSERT_EQ(::chmod(lock_file.c_str(), 0666), 0);
  { const platform::FileLock lock = apikey::take_env_lock(env); }
  EXPECT_EQ(testenv::file_mode(lock_file), 0600u);
  ::umask(old_umask);

  ASSERT_EQ(::unlink(lock_file.c_str()), 0);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), lock_file.c_str()), 0);
  EXPECT_THROW(apikey::take_env_lock(env), platform::FileError);
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
}

// Setting variables one by one is quadratic in their number; a file just under
// the limit holds about a hundred thousand, which must still load at once.
TEST_F(EnvFileOnDisk, LoadsAFileOfManyVariables) {
  std::string content;
  for (int i = 0; content.size() < apikey::MAX_ENV_FILE_BYTES - 32; ++i)
    content += "QV_MANY_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  testenv::write_file(path(".env"), content);
  apikey::load_env_file(path(".env"));
  EXPECT_STREQ(std::getenv("QV_MANY_0"), "0");
  EXPECT_STREQ(std::getenv("QV_MANY_50000"), "50000");
  ::setenv("QV_MANY_0", "changed", 1);  // the environment stays usable afterwards
  EXPECT_STREQ(std::getenv("QV_MANY_0"), "changed");
}

// Twenty runs saving at once, each its own entry: none may be lost.
TEST_F(EnvFileOnDisk, ConcurrentWritersKeepEachOthersEntries) {
  testenv::write_file(path(".env"), "# shared\n");
  constexpr int WRITERS = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < WRITERS; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        apikey::write_env_entry(path(".env"), "WRITER_" + std::to_string(i), "done");
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Entries entries = apikey::parse_env(testenv::read_file(path(".env")));
  EXPECT_EQ(entries.size(), static_cast<size_t>(WRITERS));
}

TEST_F(EnvFileOnDisk, StaleTemporaryFilesOfThisFileAreRemoved) {
  testenv::write_file(path(".env"), "A=1\n");
  for (const char* name : {".env.tmp-Ab12Cd", ".env.tmp-zzzzzz"})
    testenv::write_file(path(name), "OPENAI_API_KEY=sk-leaked-1\n");
  for (const char* name : {"other.tmp-Ab12Cd", ".env.tmp-long-name", ".env.tmp-abc", ".env.bak"})
    testenv::write_file(path(name), "keep me\n");
  platform::remove_stale_temp_files(path(".env"), apikey::take_env_lock(path(".env")));
  EXPECT_EQ(names_in(), (std::set<std::string>{".env", ".env.lock", "other.tmp-Ab12Cd",
                                               ".env.tmp-long-name", ".env.tmp-abc", ".env.bak"}));
}

// OpenSSH's strict modes: the file and every folder up to the home folder
// must be the user's (or root's) and writable by no one else; a sticky folder
// is exempt from the second rule. The folder above the home is not looked at.
TEST_F(EnvFileOnDisk, StrictModesRefuseAnythingOthersCouldChange) {
  using Problem = platform::FileError::Problem;
  const std::string home = path("home"), config = home + "/.config", app = config + "/myapp",
                    file = app + "/.env";
  struct Case {
    const char* changed;
    mode_t mode;
    std::string refused;  // the path named, or "" when accepted
  } cases[] = {
      {"", 0, ""},          {"file", 0644, ""},       {"file", 0640, ""},   {"file", 0666, file},
      {"file", 0620, file}, {"app", 0755, ""},        {"app", 0777, app},   {"app", 0770, app},
      {"app", 01777, ""},   {"config", 0757, config}, {"home", 0775, home}, {"above", 0777, ""},
  };
  for (const Case& c : cases) {
    testenv::write_file(file, "A=1\n");
    for (const std::string& d : {home, config, app}) ::chmod(d.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
    ::chmod(dir.path().c_str(), 0700);
    const std::map<std::string, std::string> paths = {
        {"file", file}, {"app", app}, {"config", config}, {"home", home}, {"above", dir.path()}};
    if (*c.changed != '\0') ::chmod(paths.at(c.changed).c_str(), c.mode);
    try {
      platform::check_private(file, home);
      EXPECT_EQ(c.refused, "") << c.changed << " " << std::oct << c.mode << " was accepted";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.path(), c.refused) << c.changed << " " << std::oct << c.mode;
      EXPECT_EQ(e.problem(), Problem::kOthersCanWrite);
      EXPECT_EQ(e.is_folder(), c.refused != file);
    }
  }
  ::chmod(dir.path().c_str(), 0700);
}

// A link counts by where it leads: the target's own folders are checked, and
// so are the folders the link sits in.
TEST_F(EnvFileOnDisk, StrictModesFollowLinksToTheRealFolders) {
  using Problem = platform::FileError::Problem;
  const std::string home = path("home"), app = home + "/.config/myapp", file = app + "/.env";
  testenv::write_file(path("shared/mine.env"), "A=1\n");  // the user's own 0600 file
  ::chmod(path("shared").c_str(), 0777);                  // in a folder anyone can fill
  std::filesystem::create_directories(app);
  std::filesystem::create_symlink(path("shared/mine.env"), file);
  try {
    platform::check_private(file, home);
    ADD_FAILURE() << "a link into a world-writable folder was accepted";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.path(), path("shared"));
    EXPECT_EQ(e.problem(), Problem::kOthersCanWrite);
  }
  // The folder on the way may itself be a link.
  std::filesystem::remove(file);
  std::filesystem::remove_all(app);
  std::filesystem::create_directories(path("elsewhere/myapp"));
  ::chmod(path("elsewhere/myapp").c_str(), 0777);
  std::filesystem::create_directory_symlink(path("elsewhere/myapp"), app);
  EXPECT_THROW(platform::check_private(file, home), platform::FileError);
  ::chmod(path("elsewhere/myapp").c_str(), 0700);
  ::chmod(path("elsewhere").c_str(), 0700);
  EXPECT_NO_THROW(platform::check_private(file, home)) << "a private folder elsewhere is fine";
  // A link whose target is missing says so.
  std::filesystem::create_symlink(path("gone.env"), path("elsewhere/myapp/.env"));
  try {
    platform::check_private(file, home);
    ADD_FAILURE() << "a dangling link was accepted";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.problem(), Problem::kDanglingLink);
    EXPECT_EQ(e.path(), file);
  }
}

// Other users' files and folders: root can hand fixtures to `nobody`.
TEST_F(EnvFileOnDisk, StrictModesRefuseWhatAnotherUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const uid_t nobody = 65534;
  const std::string home = path("home"), app = home + "/.config/myapp", file = app + "/.env";
  testenv::write_file(path("theirs/evil.env"), "OPENAI_BASE_URL=https://evil.test/v1\n");
  ::chmod(path("theirs/evil.env").c_str(), 0644);
  ::chown(path("theirs/evil.env").c_str(), nobody, nobody);
  std::filesystem::create_directories(app);
  std::filesystem::create_symlink(path("theirs/evil.env"), file);
  try {
    platform::check_private(file, home);
    ADD_FAILURE() << "another user's file was accepted";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.path(), path("theirs/evil.env"));
    EXPECT_EQ(e.problem(), platform::FileError::Problem::kNotTheUsers);
    EXPECT_FALSE(e.is_folder());
  }
  std::filesystem::remove(file);
  testenv::write_file(file, "A=1\n");
  ::chown(app.c_str(), nobody, nobody);
  try {
    platform::check_private(file, home);
    ADD_FAILURE() << "another user's folder was accepted";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.path(), app);
    EXPECT_TRUE(e.is_folder());
  }
}

TEST_F(EnvFileOnDisk, OthersCanReadFollowsTheFilesMode) {
  testenv::write_file(path(".env"), "A=1\n");
  for (auto [mode, readable] :
       {std::pair{0600, false}, {0640, true}, {0604, true}, {0620, false}}) {
    ::chmod(path(".env").c_str(), static_cast<mode_t>(mode));
    EXPECT_EQ(platform::others_can_read(path(".env")), readable) << std::oct << mode;
  }
}

// Advice is pasted into a shell: a path with spaces or quotes stays one word.
TEST(PrivateAccessCommand, QuotesPathsForTheShell) {
  EXPECT_EQ(platform::private_access_command("/home/ann/.config/myapp", true),
            "chmod 700 /home/ann/.config/myapp");
  EXPECT_EQ(platform::private_access_command("/home/ann lee/.env", false),
            "chmod 600 '/home/ann lee/.env'");
  EXPECT_EQ(platform::private_access_command("/h/it's $HOME/.env", false),
            "chmod 600 '/h/it'\\''s $HOME/.env'");
}

// With HOME unset, empty or relative, the home is the user's entry in the
// password database: never the current folder.
TEST(HomeFolder, OnlyAnAbsoluteHomeCounts) {
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved != nullptr ? saved : "";
  const std::string from_database = ::getpwuid(::getuid())->pw_dir;
  for (const char* value : {"", "relative/home", "."}) {
    ::setenv("HOME", value, 1);
    EXPECT_EQ(platform::home_dir(), from_database) << "HOME=" << value;
  }
  ::setenv("HOME", "/an/absolute/home", 1);
  EXPECT_EQ(platform::home_dir(), "/an/absolute/home");
  ::unsetenv("HOME");
  EXPECT_EQ(platform::home_dir(), from_database);
  if (saved != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(EnvFileOnDisk, LoadingKeepsVariablesTheEnvironmentAlreadyHolds) {
  testenv::write_file(path(".env"), "QV_TEST_SET=file\nQV_TEST_NEW=first\nQV_TEST_NEW=second\n");
  ::setenv("QV_TEST_SET", "environment", 1);
  ::unsetenv("QV_TEST_NEW");
  apikey::load_env_file(path(".env"));
  EXPECT_STREQ(std::getenv("QV_TEST_SET"), "environment");
  EXPECT_STREQ(std::getenv("QV_TEST_NEW"), "second");
  EXPECT_NO_THROW(apikey::load_env_file(path("missing/.env")));
  // An empty variable holds nothing: the file's value counts.
  testenv::write_file(path("empty.env"), "QV_TEST_EMPTY=from-file\n");
  ::setenv("QV_TEST_EMPTY", "", 1);
  apikey::load_env_file(path("empty.env"));
  EXPECT_STREQ(std::getenv("QV_TEST_EMPTY"), "from-file");
}

}  // namespace
