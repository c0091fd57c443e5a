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

// What an earlier run left in the installation: undone, or once complete tidied away, before the
// installation's state counts (see app/install_transaction.h). A failure is shown in an error box
// and ends the process with exit code -1.
enum class EarlierRun {
    Finished,     // nothing of an earlier run is left
    StillRunning, // another run is updating the installation now; nothing was changed
    StrayKeptFile,  // a kept file without a journal stands in the update's way: `file`
};
struct EarlierRunResult {
    EarlierRun what = EarlierRun::Finished;
    std::wstring file;
};
EarlierRunResult finishEarlierRun(const HeldInstallation& installation);

// The install stage, run once the user has pressed "Install", on the installation held since
// its state was checked. Returns after a complete update, or before anything changes when
// another run has begun to update the installation since the question was shown; any failure is
// shown in an error box and ends the process with exit code -1.
enum class InstallResult { Completed, AnotherRun };
InstallResult runInstallation(const HeldInstallation& installation);

}  // namespace kiv
