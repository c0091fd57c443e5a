#pragma once
// What a folder holds, told by the MD5 digest of the product's main library alone.

#include <string>

namespace kiv {

enum class InstallState {
    NotFound = 0,        // no library, an unreadable one, or one of no known release
    Version10 = 1,       // release 1.0: to be updated
    AlreadyUpdated = 2,  // release 1.1
};

extern const wchar_t mainLibraryName[];  // "kiv_lib.dll"

// Classifies `folder` (with or without a trailing backslash). An empty folder names the
// library by its bare name, which the system looks up in the current folder.
InstallState classifyFolder(const std::wstring& folder);

}  // namespace kiv
