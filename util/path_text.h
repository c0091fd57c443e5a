#pragma once
// Path text helpers. A folder is either in composing form (ends with a backslash, names are
// appended directly) or in bare form (no trailing backslash: for display and for removal).
// Paths are otherwise built by plain concatenation. Nothing here throws or shows a message.

#include <string>

namespace kiv {

// Adds a trailing backslash unless the text is empty or already ends in one. Only the backslash
// counts as a separator: a text ending in '/' gets a backslash too.
void appendSeparator(std::wstring& path);

// Removes one trailing backslash, if there is one ("C:\" becomes "C:").
void stripSeparator(std::wstring& path);

// Puts a double quote at each end that lacks one; an empty text stays empty, and a lone quote
// counts as quoted at both ends. Nothing inside is escaped.
void addQuotes(std::wstring& text);

// Removes a double quote from the front, then one from the end, each end on its own.
void stripQuotes(std::wstring& text);

// True if the path names an existing object that is not a folder; false when its attributes
// cannot be read at all (missing, unreachable, malformed).
bool isFile(const std::wstring& path);

// True if the path names an existing folder.
bool isFolder(const std::wstring& path);

// The folder of a module path, with its trailing separator: "C:\a\b\x.exe" gives "C:\a\b\".
// Gives an empty text when the folder part is longer than the 255 units a path of at most
// MAX_PATH units can hold, since a cut folder would name some other folder.
std::wstring folderOfModulePath(const std::wstring& modulePath);

// The folder of the running executable, ending in a backslash. Empty when the system cannot
// report the executable's path or it does not fit in MAX_PATH units: a truncated path would name
// a folder that is not ours, so callers must treat empty as "no folder".
std::wstring moduleFolder();

// Whether two names or paths are the same text but for letter case, where that case is ASCII's
// (towlower in the C run-time folds no other letters): a name that differs in another letter's
// case counts as another name, the stricter answer wherever this tells the updater's own names.
bool sameTextIgnoringCase(const std::wstring& first, const std::wstring& second);

// A path without the "\\?\" prefix that lets the system take long paths ("\\?\UNC\server\share"
// becomes "\\server\share"): as the user knows it, and as calls that do not look through the
// prefix take it.
std::wstring withoutLongPathPrefix(const std::wstring& path);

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

// A number's decimal digits. std::to_wstring would do, but it formats through the C library's
// wide printf, which brings some 27 KB of floating-point conversions into the updater.
std::wstring decimalText(unsigned long number);

}  // namespace kiv
