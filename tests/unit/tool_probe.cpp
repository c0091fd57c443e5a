// Stands in for the delta tool in tests: writes the arguments it was started with, one per
// line, to the file named by its last argument, and exits with the code named by the
// environment variable KIV_PROBE_EXIT (0 when unset).
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) return 100;

    std::wstring text;
    for (int n = 0; n < count; ++n) text += std::wstring(arguments[n]) + L"\n";
    HANDLE out = ::CreateFileW(arguments[count - 1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 101;
    DWORD written = 0;
    ::WriteFile(out, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(out);
    ::LocalFree(arguments);

    wchar_t code[16] = {};
    return ::GetEnvironmentVariableW(L"KIV_PROBE_EXIT", code, 16) ? _wtoi(code) : 0;
}
