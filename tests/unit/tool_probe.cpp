// Stands in for the delta tool in tests: writes the arguments it was started with, one per
// line, then a line "--environment--" and the names of its environment variables, one per
// line, to the file named by its last argument.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) return 100;

    std::wstring text;
    for (int n = 0; n < count; ++n) text += std::wstring(arguments[n]) + L"\n";
    text += L"--environment--\n";
    if (wchar_t* environment = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = environment; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const wchar_t* equals = wcschr(entry + 1, L'=');
            text +=
                std::wstring(entry, equals != nullptr ? static_cast<size_t>(equals - entry) : wcslen(entry)) + L"\n";
        }
        ::FreeEnvironmentStringsW(environment);
    }
    HANDLE out = ::CreateFileW(arguments[count - 1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 101;
    DWORD written = 0;
    ::WriteFile(out, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(out);
    ::LocalFree(arguments);
    return 0;
}
