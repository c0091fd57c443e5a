#pragma once
// A folder that only the elevated side can change, for files that an elevated process runs
// and installs.

#include <string>
#include <vector>

#include "util/unique_handle.h"

namespace kiv {

// Access that the folder's descriptor grants: full access to Administrators and SYSTEM, owned
// by Administrators, inheritance from the parent blocked. Nothing without elevation can add,
// change or delete files in it.
extern const wchar_t privateFolderSddl[];

// Creates `path` as a new folder with the descriptor above and opens it in the same step. The
// handle shares no delete access, so while it is held the folder cannot be renamed, removed or
// replaced, and it is certainly the folder that was created: an existing folder or a link of
// that name makes the call fail. With `goesWithTheHandle` the folder is removed when the handle
// closes, however the process ends. Gives an invalid handle on any failure.
UniqueFile createPrivateFolder(const std::wstring& path, bool goesWithTheHandle = false);

// Whether `descriptor` is exactly the one privateFolderSddl gives: owned by Administrators, its
// access list protected from inheritance and holding those entries and no other, in that order.
bool isPrivateFolderDescriptor(PSECURITY_DESCRIPTOR descriptor);

// Whether the folder that `folder` holds (created by createPrivateFolder) really is private: it
// lies on a local fixed disk (not removable, not a network share, not a RAM disk), whose file
// system keeps descriptors, and it still has the descriptor it was created with. On FAT or
// exFAT a descriptor protects nothing, and on a share the server decides what each read gives,
// whatever was checked before. Whatever the system cannot answer counts as no.
bool keepsItsDescriptor(HANDLE folder);

// Whether the folder that `folder` holds has exactly the descriptor privateFolderSddl gives.
bool hasPrivateFolderDescriptor(HANDLE folder);

// Whether a folder made in `parent` with the private descriptor keeps it, found by making one
// under a fresh GUID's name (never one that an earlier run may have left), which goes with its
// handle: no run, however it ends, leaves it behind. Where none can be made, the answer is yes: a caller then asks for the
// descriptor, the stricter choice. (Wine answers no everywhere: it keeps no descriptor given.)
bool keepsDescriptorsGiven(const std::wstring& parent);

// Where a workspace goes when the temporary folder cannot keep one private: the Windows folder's
// Temp, which only administrators can change, ending in a backslash. Empty when the system does
// not say where the Windows folder is.
std::wstring fallbackWorkspaceParent();

// Removes the empty folder that `folder` holds, through that very handle (opened with DELETE
// access, as createPrivateFolder opens it), never by a path. False when it cannot be removed.
bool removeHeldFolder(UniqueFile folder);

}  // namespace kiv
