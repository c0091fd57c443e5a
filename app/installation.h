#pragma once
// The install stage: everything that happens after the user has pressed "Install".

#include <string>

namespace kiv {

// The install stage, run once the user has pressed "Install". `installFolder` ends in a
// backslash. Returns only after a complete update; any failure is shown in an error box and
// ends the process with exit code -1.
void runInstallation(const std::wstring& installFolder);

}  // namespace kiv
