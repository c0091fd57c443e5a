#pragma once
// What the updater does to a file through a handle it holds: the failures such a step reports,
// the checks it makes of the file at that moment, and the changes it makes through the handle,
// never by a path.

#include <windows.h>

namespace kiv {

// What a file operation of this kind can report beside success.
enum class FileError {
    None,
    NotFound,   // nothing of that name (or the folder on the way is missing)
    InUse,      // a program holds the file, or has it loaded: a sharing violation
    Exists,     // a file of the new name is already there
    Link,       // a link (a reparse point) in the file's place, which is never followed
    HardLink,   // a file that has other names too: a change to it would change another file
    Folder,     // a folder where a file is expected: never one of the transaction's files
    Unchecked,  // opened, but the system did not say what it is or where it lies: not taken
    Other,      // any other refusal (access, disk, a folder in the file's place)
};

// Marks `file`, opened with DELETE access, for deletion; it goes when its last handle closes. A
// read-only file goes too, where the handle may also read and write its attributes and the file
// has no other name (its attribute is cleared through the handle, and would be another name's too).
bool deleteOnClose(HANDLE file);

// Whether the file open on `file` is one that a change through this handle changes alone, checked
// on the handle at this moment: None for a plain file with one name; Link for a reparse point,
// HardLink for a file that has other names, and Unchecked (the system's code the last error)
// where the system does not say.
FileError soleFile(HANDLE file);

// The file's attributes (FILE_ATTRIBUTE_*), through a handle that may read them; 0 when the system
// cannot tell.
DWORD attributesOf(HANDLE file);
// Sets them through a handle that may write them (0 sets none: a plain file).
bool setAttributes(HANDLE file, DWORD attributes);

// Writes what the system holds of `file` (its data and its own entry) to disk.
bool flushFile(HANDLE file);

// Writes `size` bytes from `bytes` at the file's position, until every one is written. A write
// that the system cuts short goes on with the rest, so that a failure is the system's own (a
// full disk gives ERROR_DISK_FULL); one that takes no byte and gives no reason fails as a full
// disk, which is all that it can mean. The reason is the last error.
bool writeAll(HANDLE file, const void* bytes, DWORD size);

}  // namespace kiv
