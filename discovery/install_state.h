#pragma once
// What a folder holds, told by the MD5 digests of the product's two libraries: the main library
// names the release, and an installation counts as updated only when the second library is
// of release 1.1 too, so that an update that stopped half way is completed by the next run.

#include <windows.h>

#include <string>

#include "discovery/transaction_names.h"

namespace kiv {

enum class InstallState {
    NotFound = 0,        // no library, an unreadable one, or one of no known release
    Version10 = 1,       // release 1.0, or a main library of 1.1 beside another library: to be updated
    AlreadyUpdated = 2,  // both libraries of release 1.1
};

extern const wchar_t mainLibraryName[];    // "kiv_lib.dll"
extern const wchar_t secondLibraryName[];  // "TuvoLib.dll"

// Classifies `folder` (with or without a trailing backslash). An empty folder names the
// library by its bare name, which the system looks up in the current folder. The main library
// is read once a program that holds it for a moment lets go (util/busy_wait.h). Where it is
// there but cannot be read, the state is NotFound and `readError`, when given, the system's
// reason; otherwise it is set to ERROR_SUCCESS.
InstallState classifyFolder(const std::wstring& folder, DWORD* readError = nullptr);

}  // namespace kiv
