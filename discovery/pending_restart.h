#pragma once
// Moves and deletions that Windows is to make when it next restarts, as an earlier run that could
// not put a file back left them.

#include <string>

namespace kiv {

// True when a move or deletion that Windows makes at its next restart names a file in `folder`
// (ending in a backslash, or not). An update run before then could be undone by it.
bool restartWillChange(const std::wstring& folder);

}  // namespace kiv
