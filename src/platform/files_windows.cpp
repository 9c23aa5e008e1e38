#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/access_list_windows.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/wide_text.h"
#include "platform/windows_paths.h"

namespace platform {

namespace {

constexpr std::string_view TEMP_SUFFIX = ".tmp-";
constexpr std::string_view LOCK_SUFFIX = ".lock";
constexpr size_t TEMP_RANDOM_CHARS = 6;
constexpr DWORD READ_CHUNK = 4096;
constexpr int TEMP_NAME_ATTEMPTS = 100;
// Besides the user: SYSTEM, Administrators, and the installer service.
constexpr const wchar_t* TRUSTED_OWNERS[] = {
    L"S-1-5-18", L"S-1-5-32-544",
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};
constexpr ACCESS_MASK FILE_WRITE_RIGHTS =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
// Adding a subfolder is left out: a drive's root grants it to every user.
constexpr ACCESS_MASK FOLDER_WRITE_RIGHTS =
    FILE_ADD_FILE | FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
constexpr ACCESS_MASK READ_RIGHTS = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr std::string_view TEMP_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

[[noreturn]] void fail(const std::string& path) {
  throw FileError(path, errno_of(::GetLastError()));
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

Handle open_handle(HANDLE h) {
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// The current user's SID as text, e.g. "S-1-5-21-...".
std::wstring user_sid() {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) fail("token");
  const Handle token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(raw_token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(raw_token, TokenUser, buffer.data(), size, &size)) fail("token");
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    fail("token");
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return text;
}

// A protected access list that grants the current user alone full access,
// given at creation so the object is private from its first instant.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(bool inherit) {
    const std::wstring sddl =
        std::wstring(L"D:P(A;") + (inherit ? L"OICI" : L"") + L";FA;;;" + user_sid() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
      fail("security descriptor");
    descriptor_.reset(descriptor);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor;
    attributes_.bInheritHandle = FALSE;
  }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links so the real file is replaced, not the link.
std::string resolve_links(const std::string& path) {
  const Handle file = open_handle(::CreateFileW(
      to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) fail(path);
    // A link whose target is missing still has attributes of its own.
    const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      throw FileError(path, FileError::Problem::kDanglingLink);
    return path;
  }
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer, MAX_PATH * 4,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= MAX_PATH * 4) return path;
  std::wstring resolved(buffer, length);
  if (resolved.rfind(L"\\\\?\\", 0) == 0 && resolved.rfind(L"\\\\?\\UNC\\", 0) != 0)
    resolved.erase(0, 4);  // the plain form reads better in a report
  return to_utf8(resolved);
}

void write_all(HANDLE file, const std::string& content, const std::string& path) {
  std::string_view rest = content;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
        written == 0)
      fail(path);
    rest.remove_prefix(written);
  }
}

// Deletes the temporary file unless the rename took it over.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::wstring path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::wstring path_;
};

// A new private file beside `target`, named like mkstemp would name it.
std::pair<Handle, std::string> create_temp_beside(const std::string& target) {
  PrivateSecurity security(false);
  unsigned long long seed = ::GetTickCount64() ^ ::GetCurrentProcessId();
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    std::string path = target + std::string(TEMP_SUFFIX);
    for (size_t i = 0; i < TEMP_RANDOM_CHARS; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      path += TEMP_ALPHABET[(seed >> 33) % TEMP_ALPHABET.size()];
    }
    Handle file = open_handle(::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, security.get(),
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return {std::move(file), path};
    if (::GetLastError() != ERROR_FILE_EXISTS) fail(target);
  }
  fail(target);
}

bool is_temp_name_of(const std::string& name, const std::string& target_name) {
  const std::string prefix = target_name + std::string(TEMP_SUFFIX);
  if (name.size() != prefix.size() + TEMP_RANDOM_CHARS || name.rfind(prefix, 0) != 0) return false;
  return name.find_first_not_of(TEMP_ALPHABET, prefix.size()) == std::string::npos;
}

// Whether `ace` allows `rights` to someone not trusted. Only a plain or a
// callback (conditional) allow entry names its trustee where a plain one
// does; any other kind of allow entry granting them counts as untrusted,
// since what it grants cannot be judged here.
bool grants_untrusted(const ACE_HEADER* header, ACCESS_MASK rights, const std::wstring& me) {
  const bool plain = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                     header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  const bool other_allow = header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
  if (!plain && !other_allow) return false;               // deny and audit entries grant nothing
  if (header->AceFlags & INHERIT_ONLY_ACE) return false;  // for children only
  // Every allow entry has its mask right after the header.
  const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  if ((ace->Mask & rights) == 0) return false;
  if (other_allow) return true;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text)) return true;
  const std::unique_ptr<wchar_t, LocalFreer> sid(text);
  const std::wstring who = text;
  return !(who == me || who == L"S-1-5-18" || who == L"S-1-5-32-544" ||
           who == L"S-1-3-4");  // SYSTEM, Administrators, owner rights
}

// Whether anyone but the owner, the system and administrators is granted
// `rights` by the object's access list; nothing when the list cannot be read.
std::optional<bool> others_granted(const std::string& path, ACCESS_MASK rights) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(to_wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return std::nullopt;
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  return access_list_grants_others(dacl, rights, user_sid());
}

bool is_trusted_owner(const std::wstring& sid) {
  for (const wchar_t* trusted : TRUSTED_OWNERS)
    if (sid == trusted) return true;
  return sid == user_sid();
}

// Whether someone but the user could replace or rewrite what `path` holds:
// its owner, or what its access list grants others.
// What cannot be read is refused, never taken as safe; only what is not
// there yet (a folder the program will create) is skipped.
void check_owner_and_access(const std::string& path, bool is_folder) {
  if (::GetFileAttributesW(to_wide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    fail(path);
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(to_wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    fail(path);
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  wchar_t* text = nullptr;
  if (owner == nullptr || !::ConvertSidToStringSidW(owner, &text))
    throw FileError(path, FileError::Problem::kNotTheUsers, is_folder);
  const std::unique_ptr<wchar_t, LocalFreer> sid(text);
  if (!is_trusted_owner(text)) throw FileError(path, FileError::Problem::kNotTheUsers, is_folder);
  const std::optional<bool> exposed =
      others_granted(path, is_folder ? FOLDER_WRITE_RIGHTS : FILE_WRITE_RIGHTS);
  if (!exposed) fail(path);
  if (*exposed) throw FileError(path, FileError::Problem::kOthersCanWrite, is_folder);
}

bool is_absolute(const std::string& path) {
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.rfind("\\\\", 0) == 0;
}

// `dir` and its parents, up to and including `stop` or the drive's root.
std::vector<std::string> folders_up_to(std::string dir, const std::string& stop) {
  std::vector<std::string> folders;
  for (;;) {
    folders.push_back(dir);
    const std::string parent = parent_of(dir);
    if (dir == stop || parent == dir || parent == "." || parent.size() < 3) return folders;
    dir = parent;
  }
}

// The name icacls takes for the current user, in cmd and PowerShell alike.
std::string user_name() {
  wchar_t name[257];
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return "%USERNAME%";
  return to_utf8(std::wstring(name, size - 1));
}

// Whether the entry, and the trustee of a plain one, lie whole inside the
// list. GetAce checks the index alone (Wine's, and a list that a driver or
// a damaged disk gives need not be well formed), and a trustee read past
// the list's end could be anyone.
bool lies_inside(const ACL* dacl, const void* entry) {
  const auto* begin = reinterpret_cast<const BYTE*>(dacl);
  const BYTE* end = begin + dacl->AclSize;
  const auto* at = static_cast<const BYTE*>(entry);
  if (at < begin + sizeof(ACL) || at + sizeof(ACE_HEADER) > end) return false;
  const auto* header = static_cast<const ACE_HEADER*>(entry);
  if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > end) return false;
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
      header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
    return true;
  const size_t sid_offset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
  if (header->AceSize < sid_offset + ::GetSidLengthRequired(0)) return false;
  const auto* sid = reinterpret_cast<const SID*>(at + sid_offset);
  return ::GetSidLengthRequired(sid->SubAuthorityCount) <= header->AceSize - sid_offset;
}

}  // namespace

std::optional<bool> access_list_grants_others(ACL* dacl, ACCESS_MASK rights,
                                              const std::wstring& user) {
  if (dacl == nullptr) return true;  // no list at all: everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    // One entry that cannot be read makes the whole list unreadable: skipping
    // it could skip the very entry that lets others in.
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace) || !lies_inside(dacl, ace)) return std::nullopt;
    if (grants_untrusted(static_cast<const ACE_HEADER*>(ace), rights, user)) return true;
  }
  return false;
}

std::string home_dir() {
  const std::optional<std::string> profile = get_variable("USERPROFILE");
  if (profile && is_absolute(*profile)) return *profile;
  throw FileError("%USERPROFILE%", ENOENT);
}

std::string expand_home(std::string_view path) {
  std::string expanded(path);
  if (!expanded.empty() && expanded.front() == '~') expanded = home_dir() + expanded.substr(1);
  for (char& c : expanded)
    if (c == '/') c = '\\';
  return expanded;
}

void make_private_dirs(const std::string& path) {
  PrivateSecurity security(true);
  for (size_t slash = path.find_first_of("\\/", first_creatable(path));;
       slash = path.find_first_of("\\/", slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (!::CreateDirectoryW(to_wide(dir).c_str(), security.get()) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      fail(dir);
    if (slash == std::string::npos) break;
  }
  const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail(path);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw FileError(path, ENOTDIR);
}

void create_private_file_if_missing(const std::string& path) {
  PrivateSecurity security(false);
  const Handle file =
      open_handle(::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file && ::GetLastError() != ERROR_FILE_EXISTS) fail(path);
}

std::optional<std::string> read_file_if_exists(const std::string& path, size_t max_bytes) {
  const Handle file = open_handle(::CreateFileW(
      to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    // A folder cannot be opened as a file at all; say what POSIX says of it.
    const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw FileError(path, FileError::Problem::kNotRegularFile);
    ::SetLastError(error);
    fail(path);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK)
    throw FileError(path, FileError::Problem::kNotRegularFile);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) fail(path);
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes)
    throw FileError(path, FileError::Problem::kTooLarge);
  std::string content;
  char buffer[READ_CHUNK];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file.get(), buffer, READ_CHUNK, &count, nullptr)) fail(path);
    if (count == 0) break;
    content.append(buffer, count);
    if (content.size() > max_bytes) throw FileError(path, FileError::Problem::kTooLarge);
  }
  return content;
}

std::string folder_of(const std::string& path) {
  return parent_of(resolve_links(path));
}

bool can_create_files_in(const std::string& folder) {
  // Opening the folder for FILE_ADD_FILE is the access check itself: the
  // folder's access list against the user's token, and a read-only volume.
  const Handle handle =
      open_handle(::CreateFileW(to_wide(folder).c_str(), FILE_ADD_FILE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle != nullptr;
}

std::string lock_file_of(const std::string& path) {
  return resolve_links(path) + std::string(LOCK_SUFFIX);
}

std::optional<FileLock> FileLock::try_take(const std::string& path) {
  const std::string lock_path = lock_file_of(path);
  PrivateSecurity security(false);
  Handle handle = open_handle(::CreateFileW(
      to_wide(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      security.get(), OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!handle) fail(lock_path);
  OVERLAPPED whole{};
  if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::nullopt;
    fail(lock_path);
  }
  return FileLock(reinterpret_cast<long long>(handle.release()));
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (handle_ != NO_HANDLE) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void update_file_atomically(const std::string& path, size_t max_bytes,
                            const std::function<std::string(const std::string&)>& edit,
                            const FileLock& /*held*/) {
  const std::string target = resolve_links(path);
  const std::string content = edit(read_file_if_exists(target, max_bytes).value_or(""));
  // Never write what the next start would refuse to read.
  if (content.size() > max_bytes) throw FileError(path, FileError::Problem::kTooLarge);
  const StopsHeld held;
  auto [file, temp] = create_temp_beside(target);
  TempFileGuard guard(to_wide(temp));
  // The temporary file is gone by the time a report is read: name the file.
  write_all(file.get(), content, path);
  if (!::FlushFileBuffers(file.get())) fail(path);
  file.reset();
  if (!::MoveFileExW(to_wide(temp).c_str(), to_wide(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail(path);
  guard.release();
}

void remove_stale_temp_files(const std::string& path, const FileLock& /*held*/) {
  const std::string target = resolve_links(path);
  const std::string dir = parent_of(target);
  const std::string name = base_name(target);
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = to_wide(dir + "\\" + name + std::string(TEMP_SUFFIX) + "*");
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string entry = to_utf8(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !is_temp_name_of(entry, name))
      continue;
    ::DeleteFileW(to_wide(dir + "\\" + entry).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Drops the inherited entries and grants the user alone, as creation does.
// The user is named, not %USERNAME%, which PowerShell would not expand.
std::string private_access_command(const std::string& path, bool is_folder) {
  return "icacls \"" + path + "\" /inheritance:r /grant:r \"" + user_name() + ":" +
         (is_folder ? "(OI)(CI)F" : "F") + "\"";
}

void check_private(const std::string& path, const std::string& home) {
  const std::string target = resolve_links(path);
  const DWORD attributes = ::GetFileAttributesW(to_wide(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw FileError(path, FileError::Problem::kNotRegularFile);
  check_owner_and_access(target, false);
  const std::string real_home = resolve_links(home);
  std::vector<std::string> folders;
  // The folders the link itself sits in: whoever can write one could swap it.
  for (const std::string& named : folders_up_to(parent_of(path), home))
    folders.push_back(resolve_links(named));
  for (const std::string& folder : folders_up_to(parent_of(target), real_home))
    folders.push_back(folder);
  for (const std::string& folder : folders) check_owner_and_access(folder, true);
}

// A list that cannot be read may grant anything: warn.
bool others_can_read(const std::string& path) {
  return ::GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES &&
         others_granted(path, READ_RIGHTS).value_or(true);
}

}  // namespace platform
