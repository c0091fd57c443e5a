#pragma once
// The install stage: everything that happens after the user has pressed "Install".

#include <string>
#include <vector>

#include "app/held_installation.h"

namespace kiv {

// The subfolders of the installation that the update writes into ("ui\"), and every file of
// the installation that it may read, replace, keep, restore or remove (relative names, the
// transaction's own among them): what must be neither a link nor a hard link.
std::vector<std::wstring> subfoldersTheUpdateChanges();
std::vector<std::wstring> filesTheUpdateChanges();

// The install stage, run once the user has pressed "Install", on the installation held since
// its state was checked. Returns only after a complete update; any failure is shown in an error
// box and ends the process with exit code -1.
void runInstallation(const HeldInstallation& installation);

}  // namespace kiv
