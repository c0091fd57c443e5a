#include "util/abandoned_workspace.h"

#include <windows.h>

#include <cwctype>

#include "util/busy_wait.h"
#include "util/final_path.h"
#include "util/guid_text.h"
#include "util/held_folder.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/private_folder.h"

namespace kiv {

namespace {

// How long a file that another program holds for a moment (a scanner, an indexer) is waited for.

// The folder's path as the system resolves it once it is held, without the long-path prefix and
// without a trailing backslash; empty when it cannot be held or told.
std::wstring resolvedPathOf(const HeldFolder& folder) {
    return withoutTrailingSeparators(withoutLongPathPrefix(heldFolderPath(folder.handle())));
}

bool removeNamedFile(const HeldFolder& folder, const std::wstring& name, const BusyWait& wait) {
    UniqueFile file;
    const FileError error = wait.whileBusy(
        [&] {
            FileError opened = FileError::None;
            file = folder.openFile(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, opened);
            return opened;
        },
        [](FileError opened) { return opened == FileError::InUse; });
    if (file) return deleteOnClose(file.get());
    return error == FileError::NotFound;
}

}  // namespace

bool removeAbandonedWorkspace(const std::wstring& path, const std::wstring& identity,
                              const std::vector<std::wstring>& names) {
    const std::wstring plain = withoutTrailingSeparators(withoutLongPathPrefix(path));
    const std::size_t separator = plain.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator < 2) return false;
    const std::wstring name = plain.substr(separator + 1);
    const std::wstring parent = plain.substr(0, separator == 2 ? 3 : separator);
    // Every workspace is named by a fresh GUID: any other name is not one.
    if (!isBracedGuidText(name)) return false;
    // Checked before anything is opened: the elevated updater reaches out to no share or device
    // for a path that somebody else may have written.
    if (!isLocalFixedDiskPath(plain)) return false;

    // The two places where a run makes its workspace, each checked the same way before it is
    // opened (the user chooses the temporary folder, which may name a share, a device or a
    // relative path), and then compared as the system resolves them.
    const std::wstring temp = withoutTrailingSeparators(tempFolder());
    const std::wstring windowsTemp = withoutTrailingSeparators(fallbackWorkspaceParent());
    bool inTemp = false;
    HeldFolder held;
    for (const std::wstring* candidate : {&temp, &windowsTemp}) {
        if (!isLocalFixedDiskPath(*candidate)) continue;
        HeldFolder folder = HeldFolder::open(*candidate);
        if (!folder || !sameTextIgnoringCase(resolvedPathOf(folder), parent)) continue;
        inTemp = candidate == &temp;
        held = std::move(folder);
        break;
    }
    if (!held) return false;

    {
        const HeldFolder workspace = held.openSubfolder(name);  // never a link
        if (!workspace || (!identity.empty() && fileIdentity(workspace.handle()) != identity)) return false;
        // A folder that anybody could have made proves nothing by its place alone: the workspace's
        // own descriptor, owned by Administrators, does, wherever the volume keeps one.
        const bool descriptorCounts = inTemp || keepsDescriptorsGiven(parent);
        if (inTemp ? !keepsItsDescriptor(workspace.handle())
                   : descriptorCounts && !hasPrivateFolderDescriptor(workspace.handle())) {
            return false;
        }
        const BusyWait wait;
        for (const std::wstring& file : names) removeNamedFile(workspace, file, wait);
    }
    // The held parent keeps the name leading to that same folder until it is removed.
    return held.removeSubfolder(name) == FileError::None;
}

}  // namespace kiv
