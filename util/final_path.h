#pragma once
// What the system says an open handle names: the folder's final path, every link on the way
// resolved, and the identity that tells a file or folder from every other on the machine.

#include <windows.h>

#include <string>

namespace kiv {

// The folder that a handle holds, as the system resolves it: every link and junction on the
// way replaced by what it pointed to when the folder was opened, with the \\?\ prefix. The
// folders on this path are real folders, and none of them can be renamed or removed while a
// handle inside them is open, so the path keeps naming the held folder whatever happens to the
// path it was created by. Empty when the system cannot tell.
std::wstring heldFolderPath(HANDLE folder);

// What tells a file or folder from every other on the machine, whatever its name: its volume's
// serial number and its own file index, as text. Empty when the system cannot tell.
std::wstring fileIdentity(HANDLE file);

}  // namespace kiv
