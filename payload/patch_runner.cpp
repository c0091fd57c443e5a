#include "payload/patch_runner.h"

#include <windows.h>

#include <vector>

#include "util/path_text.h"
#include "util/unique_handle.h"

namespace kiv {

std::wstring patchCommandLine(std::wstring& source, std::wstring& patch, std::wstring& target) {
    addQuotes(patch);
    addQuotes(source);
    addQuotes(target);
    return L" -d -s " + source + L" " + patch + L" " + target;
}

namespace {

// The tool runs with an environment of the updater's making, never the user's: the location of
// the system folder and nothing else. The tool reads extra options from XDELTA, and the elevated
// process's environment is the user's own to set. The Windows folder comes from the system, not
// from the user's SystemRoot.
std::vector<wchar_t> toolEnvironment() {
    std::vector<wchar_t> block;
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const std::wstring entry = L"SystemRoot=" + std::wstring(windows, length);
        block.assign(entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    if (block.size() == 1) block.push_back(L'\0');  // an empty block is two NUL units
    return block;
}

}  // namespace

bool runAndWait(const std::wstring& applicationPath, const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION started{};

    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> arguments(commandLine.begin(), commandLine.end());
    arguments.push_back(L'\0');

    std::vector<wchar_t> environment = toolEnvironment();
    if (!::CreateProcessW(applicationPath.c_str(), arguments.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                          &started)) {
        return false;
    }
    UniqueProcessInformation child;
    child.adopt(started);
    ::WaitForSingleObject(child.process(), INFINITE);
    return true;
}

}  // namespace kiv
