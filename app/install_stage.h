#pragma once
// The install stage: everything that happens after the user has pressed "Install".

#include <string>
#include <vector>

#include "app/held_installation.h"
#include "app/install_transaction.h"

namespace kiv {

// The subfolders of the installation that the update writes into ("ui\"), and every file of
// the installation that it may read, replace, keep, restore or remove (relative names, the
// transaction's own among them): what must be neither a link nor a hard link.
std::vector<std::wstring> subfoldersTheUpdateChanges();
std::vector<std::wstring> filesTheUpdateChanges();

// What an earlier run left in the installation: undone, or once complete tidied away, before the
// installation's state counts (see app/install_transaction.h): Done when nothing of it is left,
// AnotherRun while another run updates the installation (nothing was changed), StrayKept with the
// kept file (relative to the installation) that stands in the update's way. A failure is shown
// in an error box and ends the process with exit code -1.
struct EarlierRunResult {
    RunOutcome what = RunOutcome::Done;
    std::wstring file;
};
EarlierRunResult finishEarlierRun(const HeldInstallation& installation);

// The install stage, run once the user has pressed "Install", on the installation held since
// its state was checked. Returns Done after a complete update, or AnotherRun before anything
// changes when another run has begun to update the installation since the question was shown;
// any failure is shown in an error box and ends the process with exit code -1.
RunOutcome runInstallation(const HeldInstallation& installation);

}  // namespace kiv
