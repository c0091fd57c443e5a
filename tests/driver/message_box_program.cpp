// A program that fails the way the updater's install stage does: a message box without owner
// or title, then exit code -1. The driver's own tests read and dismiss it.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ::MessageBoxW(nullptr, L"Unable to copy a file.\nMake sure that Kiv is not running.", nullptr, MB_OK);
    return -1;
}
