// A bcrypt.dll that someone planted beside the program: it exports what the
// program asks bcrypt.dll for, and leaves a mark beside itself when Windows
// loads it into a process. The Windows program must never load it.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) LONG WINAPI
    BCryptGenRandom(void*, unsigned char* buffer, ULONG size, ULONG) {
  for (ULONG i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(i * 131 + 7);
  return 0;  // STATUS_SUCCESS
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring mark(path, length);
  mark = mark.substr(0, mark.find_last_of(L'\\') + 1) + L"planted-dll-ran.txt";
  const HANDLE file = ::CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return TRUE;
}
