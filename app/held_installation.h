#pragma once
// The installation folder, held from the moment the update settles on it to the end of the run.
// The folder and its subfolders are open without delete sharing, so that none of them can be
// renamed, removed or replaced by a link meanwhile, and every file of the installation that the
// update reads, replaces, keeps, restores or removes is reached through them. The installation
// may lie where its user can write (a portable copy is legitimate); held so, nothing done there
// can reach outside it.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "util/held_folder.h"

namespace kiv {

// Something in the installation that the update refuses to change.
struct RefusedItem {
    enum class Kind {
        None,
        Link,       // a reparse point (a junction, a symbolic link): it leads elsewhere
        Folder,     // a folder where the update expects a file
        File,       // a file where the update expects a folder
        HardLink,   // a file with more than one name: it is also another file
        Unchecked,  // the system did not say what it is or where it lies, or could not list it
    };
    std::wstring name;  // relative to the installation folder; empty: the folder itself
    Kind kind = Kind::None;
    DWORD code = ERROR_SUCCESS;  // for Unchecked: the system's reason, read at the call that failed
    explicit operator bool() const { return kind != Kind::None; }
};

class HeldInstallation {
public:
    HeldInstallation() = default;

    // Opens and holds `folder` (ending in a backslash) and those of `subfolders` ("ui\") that
    // it has. Not held when the folder is missing, is itself a link or its place could not be
    // checked (the last two firstRefusedItem then names).
    static HeldInstallation open(const std::wstring& folder, const std::vector<std::wstring>& subfolders);

    explicit operator bool() const { return static_cast<bool>(root_); }
    // Why the folder is not held, where it is neither missing a link nor unchecked: the system's
    // reason, read at the open (a program that holds it without sharing, access denied).
    DWORD openError() const { return openError_; }

    // The folder as it was found, ending in a backslash: what the prompts name.
    const std::wstring& folder() const { return folder_; }
    // The held folder's own path, every link on the way resolved, ending in a backslash. No
    // folder on it can be renamed while the installation is held, so a path composed from it
    // names a file of this installation, for whatever reads it by path (the delta tool, Windows
    // at its restart).
    const std::wstring& resolvedFolder() const { return resolved_; }

    const HeldFolder& root() const { return root_; }
    // A subfolder by its name with a trailing backslash; null when the installation lacks it.
    const HeldFolder* subfolder(const std::wstring& name) const;
    // Writes the entries of every subfolder held to disk.
    void flushSubfolders() const;

    // The first that the update must not change of: the folder itself, the subfolders, and
    // `files` (relative names, "kiv_lib.dll", "ui\Info.htm"; those missing do not count). A
    // folder that cannot be listed, or a file the system does not describe, is Unchecked: a check
    // that cannot be made is never a pass.
    RefusedItem firstRefusedItem(const std::vector<std::wstring>& files) const;

private:
    std::wstring folder_;
    std::wstring resolved_;
    bool folderIsLink_ = false;
    bool folderUnchecked_ = false;
    DWORD uncheckedCode_ = ERROR_SUCCESS;
    DWORD openError_ = ERROR_SUCCESS;
    HeldFolder root_;
    // Every subfolder asked for, by its name with a trailing backslash; not held where the
    // installation lacks it or it is a link, and then why.
    struct Subfolder {
        std::wstring name;
        HeldFolder held;
        FileError error = FileError::None;
    };
    std::vector<Subfolder> subfolders_;
};

}  // namespace kiv
