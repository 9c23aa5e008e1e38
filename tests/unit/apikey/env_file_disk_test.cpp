// The env file on disk: atomic and locked replacement through links,
// refusal of special, oversized and UTF-16 files, linear loading, and what
// the environment already holds. POSIX file semantics (modes, FIFOs, fork).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "apikey/env_file.h"
#include "in_temp_dir.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "test_env.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

using EnvFileOnDisk = testenv::InTempDir;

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
  for (const mode_t opened_up : {0666, 0644, 0604}) {
    ASSERT_EQ(::chmod(lock_file.c_str(), opened_up), 0);
    { const platform::FileLock lock = apikey::take_env_lock(env); }
    EXPECT_EQ(testenv::file_mode(lock_file), 0600u) << std::oct << opened_up;
  }
  ::umask(old_umask);

  // Another account's lock file is never used: it could hold it forever.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(lock_file.c_str(), 65534, 65534), 0);
    try {
      apikey::take_env_lock(env);
      ADD_FAILURE() << "another account's lock file was taken";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.problem(), platform::FileError::Problem::kNotTheUsers);
    }
  }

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
