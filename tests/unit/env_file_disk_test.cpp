// The env file on disk: private creation, atomic and locked replacement,
// refusal of special and oversized files, linear loading, and exposure to
// other users. POSIX file semantics (modes, FIFOs, fork).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/env_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "test_env.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class EnvFileOnDisk : public ::testing::Test {
 protected:
  testenv::TempDir dir;
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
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
  platform::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-a-b");
  EXPECT_TRUE(std::filesystem::is_symlink(path(".env")));
  EXPECT_EQ(testenv::read_file(path("dotfiles/env")), "A=1\nOPENAI_API_KEY=sk-a-b\n");
  EXPECT_EQ(testenv::file_mode(path("dotfiles/env")), 0600u);
  // no temporary file is left behind
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("dotfiles")), {}), 1);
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
      platform::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-proj-" + std::string(64, 'x'));
    } catch (const platform::FileError&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure is reported";
  EXPECT_EQ(testenv::read_file(path(".env")), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file left";
}

TEST_F(EnvFileOnDisk, DirectoryInTheWayIsAFileError) {
  std::filesystem::create_directories(path("dir/.env"));
  EXPECT_THROW(platform::write_env_entry(path("dir/.env"), "A", "1"), platform::FileError);
  testenv::write_file(path("file"), "");
  EXPECT_THROW(platform::make_private_dirs(path("file/sub")), platform::FileError);
}

TEST_F(EnvFileOnDisk, SpecialFilesAreRefusedWithoutBlocking) {
  ::mkfifo(path("fifo").c_str(), 0600);  // opening it for reading would wait for a writer
  std::filesystem::create_symlink("/dev/zero", path("zero"));  // endless
  for (const char* name : {"fifo", "zero"}) {
    try {
      platform::load_env_file(path(name));
      ADD_FAILURE() << name << " was read";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.problem(), platform::FileError::Problem::kNotRegularFile) << name;
    }
    EXPECT_THROW(platform::write_env_entry(path(name), "A", "1"), platform::FileError) << name;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
}

TEST_F(EnvFileOnDisk, AFileOverTheLimitIsRefusedAndLeftAsItIs) {
  const std::string huge = "A=1\n" + std::string(platform::MAX_ENV_FILE_BYTES, '#') + "\n";
  testenv::write_file(path(".env"), huge);
  try {
    platform::load_env_file(path(".env"));
    ADD_FAILURE() << "an oversized file was read";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.problem(), platform::FileError::Problem::kTooLarge);
  }
  EXPECT_THROW(platform::write_env_entry(path(".env"), "OPENAI_API_KEY", "sk-a-b"),
               platform::FileError);
  EXPECT_EQ(testenv::read_file(path(".env")), huge);
}

// Setting variables one by one is quadratic in their number; a file just under
// the limit holds about a hundred thousand, which must still load at once.
TEST_F(EnvFileOnDisk, LoadsAFileOfManyVariables) {
  std::string content;
  for (int i = 0; content.size() < platform::MAX_ENV_FILE_BYTES - 32; ++i)
    content += "QV_MANY_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  testenv::write_file(path(".env"), content);
  platform::load_env_file(path(".env"));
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
        platform::write_env_entry(path(".env"), "WRITER_" + std::to_string(i), "done");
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
  const Entries entries = platform::parse_env(testenv::read_file(path(".env")));
  EXPECT_EQ(entries.size(), static_cast<size_t>(WRITERS));
}

TEST_F(EnvFileOnDisk, StaleTemporaryFilesOfThisFileAreRemoved) {
  testenv::write_file(path(".env"), "A=1\n");
  for (const char* name : {".env.tmp-Ab12Cd", ".env.tmp-zzzzzz"})
    testenv::write_file(path(name), "OPENAI_API_KEY=sk-leaked-1\n");
  for (const char* name : {"other.tmp-Ab12Cd", ".env.tmp-long-name", ".env.tmp-abc", ".env.bak"})
    testenv::write_file(path(name), "keep me\n");
  platform::remove_stale_temp_files(path(".env"));
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".env", "other.tmp-Ab12Cd", ".env.tmp-long-name",
                                         ".env.tmp-abc", ".env.bak"}));
}

TEST_F(EnvFileOnDisk, ExposureCountsTheFileAndItsFolder) {
  struct Case {
    mode_t dir_mode, file_mode;
    bool others_can_write, others_can_read;
  } cases[] = {
      {0700, 0600, false, false}, {0755, 0600, false, false}, {0700, 0644, false, true},
      {0700, 0640, false, true},  {0777, 0600, true, false},  {0770, 0600, true, false},
      {0700, 0666, true, true},   {0700, 0620, true, false},
  };
  testenv::write_file(path("conf/.env"), "A=1\n");
  for (const Case& c : cases) {
    ::chmod(path("conf").c_str(), c.dir_mode);
    ::chmod(path("conf/.env").c_str(), c.file_mode);
    const platform::Exposure e = platform::exposure_of(path("conf/.env"));
    EXPECT_EQ(e.others_can_write, c.others_can_write)
        << std::oct << c.dir_mode << " " << c.file_mode;
    EXPECT_EQ(e.others_can_read, c.others_can_read) << std::oct << c.dir_mode << " " << c.file_mode;
  }
}

TEST_F(EnvFileOnDisk, LoadingKeepsVariablesTheEnvironmentAlreadyHolds) {
  testenv::write_file(path(".env"), "QV_TEST_SET=file\nQV_TEST_NEW=first\nQV_TEST_NEW=second\n");
  ::setenv("QV_TEST_SET", "environment", 1);
  ::unsetenv("QV_TEST_NEW");
  platform::load_env_file(path(".env"));
  EXPECT_STREQ(std::getenv("QV_TEST_SET"), "environment");
  EXPECT_STREQ(std::getenv("QV_TEST_NEW"), "second");
  EXPECT_NO_THROW(platform::load_env_file(path("missing/.env")));
  testenv::write_file(path("ignoring.env"), "QV_TEST_IGNORED=x\nQV_TEST_TAKEN=y\n");
  platform::load_env_file(path("ignoring.env"), {"QV_TEST_IGNORED"});
  EXPECT_EQ(std::getenv("QV_TEST_IGNORED"), nullptr);
  EXPECT_STREQ(std::getenv("QV_TEST_TAKEN"), "y");
}

}  // namespace
