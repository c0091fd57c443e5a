#pragma once
// What the system says of paths: whether a file or a folder is there, the executable's own
// folder, the user's temporary folder, and whether a path is one on a local fixed disk that names
// what it spells.

#include <string>

namespace kiv {

// True if the path names an existing object that is not a folder; false when its attributes
// cannot be read at all (missing, unreachable, malformed).
bool isFile(const std::wstring& path);

// True if the path names an existing folder.
bool isFolder(const std::wstring& path);

// The folder of the running executable, ending in a backslash. Empty when the system cannot
// report the executable's path or it does not fit in MAX_PATH units: a truncated path would name
// a folder that is not ours, so callers must treat empty as "no folder".
std::wstring moduleFolder();

// Whether `path` is an absolute path on a local fixed disk that names the folder or file it
// spells: "X:\" and then names, each after one backslash, with at most one backslash at the end.
// No name is empty, "." or "..", ends in a dot or a blank (which the system drops), holds a
// character that no name may hold ('/' is a separator to the system, ':' names a stream) or is a
// device's (NUL, COM1, ...). The drive's type is asked of its root "X:\" alone, before anything
// of the path itself is touched: a share, a device path, a relative path and a mapped network
// drive (DRIVE_REMOTE) are never reached.
bool isLocalFixedDiskPath(const std::wstring& path);

// The user's temporary folder as GetTempPathW reports it (with its trailing backslash), or an
// empty text when the call fails or the path needs more than MAX_PATH units.
std::wstring tempFolder();

}  // namespace kiv
