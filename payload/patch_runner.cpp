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

bool runAndWait(const std::wstring& applicationPath, const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION started{};

    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> arguments(commandLine.begin(), commandLine.end());
    arguments.push_back(L'\0');

    if (!::CreateProcessW(applicationPath.c_str(), arguments.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
        return false;
    }
    UniqueProcessInformation child;
    child.adopt(started);
    ::WaitForSingleObject(child.process(), INFINITE);
    return true;
}

}  // namespace kiv
