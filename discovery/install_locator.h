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
    std::wstring folder;  // without its trailing backslash; meaningless for NotFound
    InstallState state = InstallState::NotFound;
};

// Reads one string value in the process's own registry view. Accepted only when it is REG_SZ
// or REG_EXPAND_SZ, fits 4095 characters and is NUL-terminated; a value of zero bytes (not even
// the terminator) is refused. The text is taken literally up to its first NUL: nothing expanded,
// nothing trimmed.
std::optional<std::wstring> readFolderValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);

// Tries the three candidates in order. Reads only; shows nothing.
InstallLocation resolveInstallFolder();

}  // namespace kiv
