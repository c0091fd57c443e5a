#pragma once
// Finding the installation: the updater's own folder, then the folder registered by the
// product's installer, then the default folder. The first that holds either release wins.

#include <windows.h>

#include <optional>
#include <string>

#include "discovery/install_state.h"

namespace kiv {

extern const wchar_t installKeyPath[];        // "Software\Kiv\1.0" under HKEY_LOCAL_MACHINE
extern const wchar_t installPathValue[];      // "InstallPath"
extern const wchar_t defaultInstallFolder[];  // "c:\Program Files\Kiv 1.0"

struct InstallLocation {
    std::wstring folder;  // without its trailing backslash; for NotFound, see below
    InstallState state = InstallState::NotFound;
    // For NotFound: the system's reason why the main library of the first candidate that has one
    // could not be read (`folder` is then that candidate), or ERROR_SUCCESS where none has one.
    DWORD unreadable = ERROR_SUCCESS;
};

// Reads one string value in the process's own registry view. Accepted only when it is REG_SZ
// or REG_EXPAND_SZ, fits 4095 characters and is NUL-terminated; a value of zero bytes (not even
// the terminator) is refused. The text is taken literally up to its first NUL: nothing expanded,
// nothing trimmed.
std::optional<std::wstring> readFolderValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);

// Whether a folder text names one folder whatever the current folder and drive are: a drive
// letter and a colon followed by a separator, or a share's "\\server\share" (with or without the
// "\\?\" prefix). Anything else ("Kiv", "C:Kiv", "\Kiv", an unexpanded "%ProgramFiles%\Kiv",
// an empty text) would be resolved against folders that whoever starts the updater chooses.
bool isAbsolutePath(const std::wstring& path);

// Tries the three candidates in order, each only when it is an absolute path. Reads only;
// shows nothing.
InstallLocation resolveInstallFolder();

}  // namespace kiv
