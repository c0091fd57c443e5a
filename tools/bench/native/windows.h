#pragma once
// Just enough of the Win32 declarations for digest/md5.cpp to compile on Linux (with the file
// owner in util/ beside this file), so that the MD5 engine can be measured natively beside
// OpenSSL. The functions are declared here and defined in native_win32.cpp, where every one of
// them fails: the native benchmark calls only the engine, never a file digest.

#include <cstdint>

typedef void* HANDLE;
typedef std::uint32_t DWORD;
typedef int BOOL;
typedef long LONG;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    long long QuadPart;
};

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_BEGIN 0u

BOOL CloseHandle(HANDLE handle);
HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD method);
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
