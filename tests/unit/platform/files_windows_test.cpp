// The file system on Windows, through the wide-character APIs: a folder named in
// Japanese (as a profile like C:\Users\山田 is), private creation, the atomic
// and locked save, and the refusal of what is not a file.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "apikey/env_file.h"
#include "platform/access_list_windows.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/wide_text.h"
#include "platform/windows_paths.h"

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

// The folders that make_private_dirs would create, in order: never a drive,
// a server or a share.
std::vector<std::string> creatable_folders(const std::string& path) {
  std::vector<std::string> folders;
  for (size_t slash = path.find_first_of("\\/", platform::first_creatable(path));;
       slash = path.find_first_of("\\/", slash + 1)) {
    folders.push_back(path.substr(0, slash));
    if (slash == std::string::npos) break;
  }
  return folders;
}

TEST(WindowsPaths, FoldersAreCreatedBelowTheDriveOrTheShare) {
  using Folders = std::vector<std::string>;
  EXPECT_EQ(creatable_folders("C:\\Users\\山田\\.config"),
            (Folders{"C:\\Users", "C:\\Users\\山田", "C:\\Users\\山田\\.config"}));
  EXPECT_EQ(creatable_folders("\\\\server\\share\\user\\.config\\myapp"),
            (Folders{"\\\\server\\share\\user", "\\\\server\\share\\user\\.config",
                     "\\\\server\\share\\user\\.config\\myapp"}));
  EXPECT_EQ(creatable_folders("//server/share/u"), (Folders{"//server/share/u"}));
}

// An access list as the strict-mode check reads it: a callback
// (conditional) entry that lets everyone write counts like a plain one, and
// an object entry, whose trustee is not where a plain entry keeps it, counts
// as someone else.
class AccessList {
 public:
  AccessList() : buffer_(1024) {
    ::InitializeAcl(acl(), static_cast<DWORD>(buffer_.size()), ACL_REVISION_DS);
  }
  ACL* acl() { return reinterpret_cast<ACL*>(buffer_.data()); }

  // An allow entry of `type` for `sid_text`, in a plain entry's layout.
  void allow(BYTE type, const wchar_t* sid_text, ACCESS_MASK mask, BYTE flags = 0) {
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(sid_text, &sid));
    const DWORD sid_bytes = ::GetLengthSid(sid);
    const DWORD ace_bytes = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid_bytes;
    std::vector<BYTE> ace_buffer(ace_bytes);
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace_buffer.data());
    ace->Header.AceType = type;
    ace->Header.AceFlags = flags;
    ace->Header.AceSize = static_cast<WORD>(ace_bytes);
    ace->Mask = mask;
    ::CopySid(sid_bytes, &ace->SidStart, sid);
    ::LocalFree(sid);
    ASSERT_TRUE(::AddAce(acl(), ACL_REVISION_DS, MAXDWORD, ace, ace_bytes));
  }

 private:
  std::vector<BYTE> buffer_;
};

TEST(AccessListOnWindows, EveryKindOfAllowEntryIsRead) {
  const std::wstring me = L"S-1-5-21-1-2-3-1001";
  const ACCESS_MASK write = FILE_WRITE_DATA | FILE_APPEND_DATA;
  struct Case {
    const char* name;
    BYTE type;
    const wchar_t* who;
    ACCESS_MASK mask;
    BYTE flags;
    bool others;
  } cases[] = {
      {"the user", ACCESS_ALLOWED_ACE_TYPE, me.c_str(), write, 0, false},
      {"SYSTEM", ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-18", write, 0, false},
      {"everyone", ACCESS_ALLOWED_ACE_TYPE, L"S-1-1-0", write, 0, true},
      {"everyone, reading only", ACCESS_ALLOWED_ACE_TYPE, L"S-1-1-0", FILE_READ_DATA, 0, false},
      {"everyone, for children only", ACCESS_ALLOWED_ACE_TYPE, L"S-1-1-0", write,
       INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, false},
      {"everyone, conditionally", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, L"S-1-1-0", write, 0, true},
      {"the user, conditionally", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, me.c_str(), write, 0, false},
      {"an object entry", ACCESS_ALLOWED_OBJECT_ACE_TYPE, me.c_str(), write, 0, true},
      {"everyone denied", ACCESS_DENIED_ACE_TYPE, L"S-1-1-0", write, 0, false},
  };
  for (const Case& c : cases) {
    AccessList list;
    list.allow(c.type, c.who, c.mask, c.flags);
    EXPECT_EQ(platform::access_list_grants_others(list.acl(), write, me), c.others) << c.name;
  }
  EXPECT_EQ(platform::access_list_grants_others(nullptr, write, me), true) << "no list at all";
}

// An entry that cannot be read may be the one that lets others in: the whole
// list counts as unreadable, never as granting nothing.
TEST(AccessListOnWindows, AnEntryThatCannotBeReadMakesTheListUnreadable) {
  const std::wstring me = L"S-1-5-21-1-2-3-1001";
  const ACCESS_MASK write = FILE_WRITE_DATA | FILE_APPEND_DATA;
  struct Case {
    const char* name;
    void (*damage)(ACL* acl);
  } cases[] = {
      {"one entry more than the list holds", [](ACL* acl) { acl->AceCount += 1; }},
      {"an entry longer than the list",
       [](ACL* acl) { reinterpret_cast<ACE_HEADER*>(acl + 1)->AceSize = 0xFFF0; }},
      {"a trustee longer than its entry",
       [](ACL* acl) {
         auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(acl + 1);
         reinterpret_cast<SID*>(&ace->SidStart)->SubAuthorityCount = 15;
       }},
  };
  // Plain and callback entries alike name their trustee where it is read.
  for (const BYTE type : {BYTE{ACCESS_ALLOWED_ACE_TYPE}, BYTE{ACCESS_ALLOWED_CALLBACK_ACE_TYPE}}) {
    for (const Case& c : cases) {
      AccessList list;
      list.allow(type, me.c_str(), write);
      ASSERT_EQ(platform::access_list_grants_others(list.acl(), write, me), false)
          << c.name << ", type " << int{type};
      c.damage(list.acl());
      EXPECT_EQ(platform::access_list_grants_others(list.acl(), write, me), std::nullopt)
          << c.name << ", type " << int{type};
    }
  }
}

}  // namespace
