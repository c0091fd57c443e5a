#pragma once
// A folder held open for the whole of a change to it, and the files in it opened, renamed and
// removed through that handle. A held folder cannot be renamed or removed while it is held
// (its handle shares no delete access), so every name below means a file in that one folder,
// whatever happens to the path it was opened by; no link in a file's place is followed.

#include <windows.h>

#include <string>
#include <vector>

#include "util/file_handle.h"
#include "util/unique_handle.h"

namespace kiv {

class HeldFolder {
public:
    HeldFolder() = default;

    // Opens an existing folder, not through a link in its place. Invalid on any failure, and
    // `error` then says why: Link for a link in its place, Unchecked where the system would not
    // say what the folder is (never taken for a pass, nor for a link), with the system's code as
    // the last error.
    static HeldFolder open(const std::wstring& path, FileError& error);
    static HeldFolder open(const std::wstring& path);
    // Opens `name`, a subfolder of this folder, the same way; `error` says why it was not held.
    HeldFolder openSubfolder(const std::wstring& name, FileError& error) const;
    HeldFolder openSubfolder(const std::wstring& name) const;

    explicit operator bool() const { return static_cast<bool>(folder_); }
    HANDLE handle() const { return folder_.get(); }

    // Opens the file `name` in this folder as NtCreateFile would (`disposition` FILE_OPEN,
    // FILE_CREATE, ...) with the given access and sharing, never following a link in its place:
    // a link there is opened as itself and so refused as "Link". A file whose place the system
    // does not tell is refused as "Unchecked", with the system's error (if it gave one) as the
    // last error. A file that this call created and then refused is removed again: FILE_CREATE
    // opens with DELETE access beside `access` for that (so that other handles to it must share
    // deletion); another disposition that may create removes it only where `access` has DELETE.
    UniqueFile openFile(const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        FileError& error) const;

    // Creates the file `name` in this folder (it must not exist yet) with the access asked for, no
    // sharing and `descriptor` (null: the folder's inherited one), and opens it in the same step.
    // Refused as openFile refuses, and then removed again.
    UniqueFile createFile(const std::wstring& name, ACCESS_MASK access, PSECURITY_DESCRIPTOR descriptor,
                          FileError& error) const;

    // Removes the empty subfolder `name`, not through a link in its place. Errors as openFile's.
    FileError removeSubfolder(const std::wstring& name) const;

    // Whether anything of that name is in the folder.
    bool holds(const std::wstring& name) const;

    // Renames `file`, opened with DELETE access, to `name` in this folder. With `replace`, a
    // file of that name is replaced in the same step; without it, the rename fails with Exists.
    FileError moveInto(HANDLE file, const std::wstring& name, bool replace) const;

    // Writes the folder's entries (names made, renamed and removed) to disk.
    bool flush() const;

    // What the folder lists, each name with its attributes as the listing gives them: a link
    // (a junction, a symbolic link) shows there as a reparse point even where a handle opened
    // through it shows only what it leads to. False when the folder cannot be listed.
    struct Entry {
        std::wstring name;
        DWORD attributes;
    };
    bool list(std::vector<Entry>& entries) const;

private:
    explicit HeldFolder(UniqueFile folder) : folder_(std::move(folder)) {}
    UniqueFile folder_;
};

}  // namespace kiv
