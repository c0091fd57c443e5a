// The Win32 functions that digest/md5.cpp refers to, for its native build: each one fails, so a
// file digest in the native benchmark would give "-1". The benchmark measures only the engine.

#include <windows.h>

BOOL CloseHandle(HANDLE) { return 0; }
HANDLE CreateFileW(const wchar_t*, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) { return INVALID_HANDLE_VALUE; }
BOOL SetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER*, DWORD) { return 0; }
BOOL ReadFile(HANDLE, void*, DWORD, DWORD* read, void*) {
    *read = 0;
    return 0;
}
