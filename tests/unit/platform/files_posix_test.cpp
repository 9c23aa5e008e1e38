// The file system on POSIX: private creation whatever the umask, stale
// temporary files, and the strict modes that keep files other users could
// change from being read (OpenSSH's rule), with the advice that fixes them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "apikey/env_file.h"
#include "in_temp_dir.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "test_env.h"

namespace {

using FilesOnPosix = testenv::InTempDir;

TEST_F(FilesOnPosix, CreatesPrivateFolderAndFileWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  platform::make_private_dirs(path("a/b/c"));
  platform::create_private_file_if_missing(path("a/b/c/.env"));
  ::umask(saved);
  EXPECT_EQ(testenv::file_mode(path("a")), 0700u);
  EXPECT_EQ(testenv::file_mode(path("a/b/c")), 0700u);
  EXPECT_EQ(testenv::file_mode(path("a/b/c/.env")), 0600u);
  EXPECT_EQ(testenv::read_file(path("a/b/c/.env")), "");
}

TEST_F(FilesOnPosix, LeavesAnExistingFileAlone) {
  testenv::write_file(path(".env"), "A=1\n");
  platform::create_private_file_if_missing(path(".env"));
  EXPECT_EQ(testenv::read_file(path(".env")), "A=1\n");
}

TEST_F(FilesOnPosix, StaleTemporaryFilesOfThisFileAreRemoved) {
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
TEST_F(FilesOnPosix, StrictModesRefuseAnythingOthersCouldChange) {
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
TEST_F(FilesOnPosix, StrictModesFollowLinksToTheRealFolders) {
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

// The lock and the temporary files go beside the file the env file's link
// leads to, never into the folder that holds the link (which may be one the
// learner cannot write, provisioned by someone else).
TEST_F(FilesOnPosix, TheFolderOfALinkedFileIsItsTargets) {
  testenv::write_file(path("real/.env"), "A=1\n");
  std::filesystem::create_directories(path("linked"));
  std::filesystem::create_symlink(path("real/.env"), path("linked/.env"));
  std::filesystem::create_directory_symlink(path("linked"), path("folder-link"));
  EXPECT_EQ(platform::folder_of(path("linked/.env")), path("real"));
  EXPECT_EQ(platform::folder_of(path("folder-link/.env")), path("real"));
  EXPECT_EQ(platform::lock_file_of(path("linked/.env")), path("real/.env.lock"));
  EXPECT_EQ(platform::folder_of(path("real/.env")), path("real"));
  // A file not there yet: its own folder.
  EXPECT_EQ(platform::folder_of(path("linked/new.env")), path("linked"));
}

// Other users' files and folders: root can hand fixtures to `nobody`.
TEST_F(FilesOnPosix, StrictModesRefuseWhatAnotherUserOwns) {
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

TEST_F(FilesOnPosix, OthersCanReadFollowsTheFilesMode) {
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

}  // namespace
