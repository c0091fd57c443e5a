#pragma once
// The error box of the install stage: every failure after the user pressed "Install" ends there.

#include <windows.h>

#include <string>

namespace kiv {

// Shows `text` in a system message box (no owner, the system's default title, one OK button)
// and, once it is dismissed, ends the process with exit code -1 through the run-time's normal
// exit path. Removes nothing that the caller wrote.
[[noreturn]] void failAndExit(const std::wstring& text);

// The system's own words for an error code, on one line ("Access denied.", "The disk is
// full."), with `name` (a file's) where the words leave room for one ("%1 is not a valid
// application"); the code itself where the system has no words for it.
std::wstring systemReason(DWORD error, const std::wstring& name = L"the file");

// A failure's text: its message as ever, then, after a blank line, the file that the step failed
// on (where there is one) and on the next line the reason, so that failures that share a
// message (a missing folder, a full disk, a denied access, a file that a program holds) read
// differently.
std::wstring failureText(const std::wstring& message, const std::wstring& file, const std::wstring& reason);

}  // namespace kiv
