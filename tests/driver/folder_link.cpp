#include "tests/driver/folder_link.h"

#include <windows.h>

#include <string>

#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

bool onWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix name of a Windows path under Wine; empty when there is none.
std::string unixName(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<UnixFileName>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (convert == nullptr) return {};
    char* name = convert(path.c_str());
    if (name == nullptr) return {};
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Starts a program (a Unix one under Wine) with a command line, and waits for it when the
// system gives a handle to wait on.
bool run(const std::wstring& program, std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &started)) {
        return false;
    }
    // For a Unix program Wine (8 and 10) hands back no process handle and leaves the thread handle
    // unset: what is there may be the value of another handle of this process, which closing it
    // would close.
    if (started.hProcess == nullptr) return true;
    UniqueProcessInformation child;
    child.adopt(started);
    ::WaitForSingleObject(child.process(), 20000);
    return true;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool runCommandInterpreter(const std::wstring& command) {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return run(std::wstring(system) + L"\\cmd.exe", L"cmd.exe /c " + command);
}

bool becomes(bool (*condition)(const std::wstring&), const std::wstring& path) {
    for (int waited = 0; waited < 2000; ++waited) {
        if (condition(path)) return true;
        ::Sleep(10);
    }
    return false;
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool missing(const std::wstring& path) { return !exists(path); }

}  // namespace

bool pointLink(const std::wstring& link, const std::wstring& target, const std::wstring& sign) {
    if (onWine()) {
        const std::string from = unixName(link), to = unixName(target);
        if (from.empty() || to.empty() || !run(L"Z:\\bin\\ln", wide("ln -sfn \"" + to + "\" \"" + from + "\""))) {
            return false;
        }
    } else if (!runCommandInterpreter(L"rmdir \"" + link + L"\" 2>nul & mklink /J \"" + link + L"\" \"" + target +
                                      L"\"")) {
        return false;
    }
    return becomes(exists, sign.empty() ? link : link + L"\\" + sign);
}

bool removeLink(const std::wstring& link) {
    if (missing(link)) return true;
    if (onWine()) {
        const std::string name = unixName(link);
        if (name.empty() || !run(L"Z:\\bin\\rm", wide("rm -f \"" + name + "\""))) return false;
    } else if (!::RemoveDirectoryW(link.c_str())) {
        return false;
    }
    return becomes(missing, link);
}

}  // namespace kiv::e2e
