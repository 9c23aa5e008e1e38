#include <windows.h>

#include <string>

#include "platform/process.h"

namespace platform {

namespace {

constexpr const wchar_t* NULL_DEVICE = L"NUL";
// Windows' own DLLs that are not KnownDLLs and that the program or Windows'
// TLS modules ask for by name.
constexpr const wchar_t* SYSTEM_DLLS[] = {L"bcrypt.dll", L"crypt32.dll", L"secur32.dll"};

// Loads each from System32 by its full path. A module already loaded is
// what a later request by name gets, so no loader, whatever it searches for
// a system module's own imports (wine's searches the exe's folder), can find
// a copy planted there instead.
void load_system_dlls() {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  for (const wchar_t* dll : SYSTEM_DLLS) {
    const std::wstring path = std::wstring(system, length) + L"\\" + dll;
    ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

void open_if_missing(DWORD which, DWORD access) {
  const HANDLE current = ::GetStdHandle(which);
  if (current != nullptr && current != INVALID_HANDLE_VALUE) return;
  const HANDLE null_device = ::CreateFileW(NULL_DEVICE, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (null_device != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null_device);
}

}  // namespace

// DLLs load from System32 alone before anything else can load one: bcrypt,
// crypt32 and secur32 bind at their first call, and a copy planted in the exe's
// folder must not be the one found. No crash dialog and no error-reporting
// dump of a process that holds the key.
void prepare_process() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::ExitProcess(1);
  load_system_dlls();
  open_if_missing(STD_INPUT_HANDLE, GENERIC_READ);
  open_if_missing(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  open_if_missing(STD_ERROR_HANDLE, GENERIC_WRITE);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace platform
