// For tests only, never part of the product: the copy that the install stage calls, in an
// updater built with CopyFileW standing for kivTestCopyFileW. It refuses every copy from the
// kept copy of TuvoLib.dll, as a program that took the file the moment it was replaced would
// refuse it, so that putting it back fails however often it is tried.

// The real CopyFileW, which this file calls by its own name.
#undef CopyFileW
#include <windows.h>

#include <cwchar>

namespace {

BOOL WINAPI refusingCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    const wchar_t refused[] = L"\\Previous\\TuvoLib.dll";
    const size_t length = wcslen(from), suffix = wcslen(refused);
    if (length >= suffix && _wcsicmp(from + length - suffix, refused) == 0) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return ::CopyFileW(from, to, failIfExists);
}

}  // namespace

// The import slot that the calls of the install stage go through.
extern "C" void* refusingCopyFileSlot __asm__("__imp__kivTestCopyFileW@12");
void* refusingCopyFileSlot = reinterpret_cast<void*>(&refusingCopyFile);
