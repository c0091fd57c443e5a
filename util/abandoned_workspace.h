#pragma once
// The workspace of an earlier run that ended before it could remove it, as that run's journal
// names it. The journal lies in the installation folder, which its user may be able to write: its
// text is a claim to check, never an instruction. A folder is removed only when everything about
// it says that an updater made it as its workspace; anything else is left as it is.

#include <string>
#include <vector>

namespace kiv {

// Removes the workspace `path` with `identity`, and in it only the files `names`, when this
// updater can prove that it made it:
//   - its name is a braced GUID, as every workspace's is;
//   - its path is a local fixed drive's (never a share or a device, which is never even opened);
//   - it lies directly inside this user's temporary folder or the Windows folder's Temp, each as
//     the system resolves it;
//   - it is a folder, not a link, with that identity where the journal gives one;
//   - in the temporary folder, it keeps the workspace's own descriptor (a run leaves a workspace
//     there only where it does); in the Windows folder's Temp, it has that descriptor wherever
//     that volume keeps a descriptor given to a new folder.
// False when any of that fails, or the folder is not empty afterwards.
bool removeAbandonedWorkspace(const std::wstring& path, const std::wstring& identity,
                              const std::vector<std::wstring>& names);

}  // namespace kiv
