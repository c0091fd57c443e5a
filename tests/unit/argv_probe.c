/* Writes the arguments that the C run-time split its command line into to the file named by
 * the environment variable KIV_ARGV_OUT, each followed by a NUL unit: the yardstick for the
 * delta tool's own run-time. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    wchar_t name[MAX_PATH];
    if (!GetEnvironmentVariableW(L"KIV_ARGV_OUT", name, MAX_PATH)) return 100;
    HANDLE out = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE) return 101;
    for (int at = 0; at < argc; ++at) {
        DWORD written = 0;
        WriteFile(out, argv[at], (DWORD)((lstrlenW(argv[at]) + 1) * sizeof(wchar_t)), &written, NULL);
    }
    CloseHandle(out);
    return 0;
}
