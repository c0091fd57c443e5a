#pragma once
// The error box of the install stage: every failure after the user pressed "Install" ends there.

#include <windows.h>

#include <string>

namespace kiv {

// Shows `text` in a system message box (no owner, the system's default title, one OK button)
// and, once it is dismissed, ends the process with exit code -1 through the run-time's normal
// exit path. Removes nothing that the caller wrote. The texts it shows are ui/failure_text's.
[[noreturn]] void failAndExit(const std::wstring& text);

}  // namespace kiv
