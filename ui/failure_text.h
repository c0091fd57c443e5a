#pragma once
// What the boxes say of a failure: the system's words for its code, our own for what the update
// itself refuses, and the layout of a failure's text.

#include <windows.h>

#include <string>

#include "util/failure.h"

namespace kiv {

// The system's own words for an error code, on one line ("Access denied.", "The disk is
// full."), with `name` (a file's) where the words leave room for one ("%1 is not a valid
// application"); the code itself where the system has no words for it.
std::wstring systemReason(DWORD error, const std::wstring& name = L"the file");

// Why a step failed, in the user's words: a link, a hard link or a folder is refused by the
// update itself, a place that could not be checked says so, a failure with words of our own has
// them, and every other the system's words for its code (never its words for success: a failure
// without a code says that the system gave no reason). `name` fills the system's "%1".
std::wstring reasonFor(const Failure& failure, const std::wstring& name = L"the file");

// A failure's text: its message as ever, then, after a blank line, the file that the step failed
// on (where there is one) and on the next line the reason, so that failures that share a
// message (a missing folder, a full disk, a denied access, a file that a program holds) read
// differently.
std::wstring failureText(const std::wstring& message, const std::wstring& file, const std::wstring& reason);
// The same for a failure value, naming its file without a long-path prefix.
std::wstring failureText(const std::wstring& message, const Failure& failure);

}  // namespace kiv
