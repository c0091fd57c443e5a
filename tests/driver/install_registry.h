#pragma once
// The registry value that names the installation: "InstallPath" in HKLM\Software\Kiv\1.0.
// Tests write it with any type and any bytes, including data the updater must refuse.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::e2e {

// The text's UTF-16 units as bytes, with the terminating NUL unit when `terminated`.
std::vector<BYTE> textBytes(const std::wstring& text, bool terminated = true);

// Creates the key if needed and sets the value to exactly these bytes and this type.
bool setInstallPath(DWORD type, const std::vector<BYTE>& data);

// Removes the value and the key (and "Software\Kiv" when nothing else is left in it), so that
// the updater finds no key at all. True when the key is gone afterwards.
bool deleteInstallKey();

// Makes the key with no "InstallPath" value in it.
bool createEmptyInstallKey();

}  // namespace kiv::e2e

namespace kiv::e2e {

// The renames and deletions that MoveFileExW has left to the next restart, in the order that
// "PendingFileRenameOperations" holds them: pairs of source and target (empty for a deletion).
std::vector<std::wstring> pendingRenames();

// Removes every pending rename. True when none is left.
bool clearPendingRenames();

// "PendingFileRenameOperations" as a test found it: its type and bytes, or that there was none.
struct SavedPendingRenames {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
// The value as it is now; nothing when it cannot be read.
std::optional<SavedPendingRenames> savePendingRenames();
// Puts back exactly what was saved: the same type and bytes, or no value at all.
bool restorePendingRenames(const SavedPendingRenames& saved);

// What Windows does with the pending renames when it restarts: each made in its order (a target
// with "!" replaces what is there, an empty one deletes), then none left. True when every one
// was made.
bool restartWindows();

}  // namespace kiv::e2e
