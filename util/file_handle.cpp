#include "util/file_handle.h"

namespace kiv {

bool deleteOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) return true;
    // The system refuses to delete a read-only file (Windows with access denied, Wine with "cannot
    // delete"): the attribute goes first, through the same handle.
    const DWORD error = ::GetLastError();
    const DWORD attributes = attributesOf(file);
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 || soleFile(file) != FileError::None ||
        !setAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        ::SetLastError(error);
        return false;
    }
    if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) return true;
    const DWORD again = ::GetLastError();
    setAttributes(file, attributes);
    ::SetLastError(again);
    return false;
}

DWORD attributesOf(HANDLE file) {
    FILE_BASIC_INFO basic{};
    return ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ? basic.FileAttributes : 0;
}

bool setAttributes(HANDLE file, DWORD attributes) {
    // Times of zero leave the file's times as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool flushFile(HANDLE file) { return ::FlushFileBuffers(file) != 0; }

FileError soleFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return FileError::Unchecked;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
        return FileError::Link;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileError::Folder;
    if (information.nNumberOfLinks != 1) {
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
        return FileError::HardLink;
    }
    return FileError::None;
}

bool writeAll(HANDLE file, const void* bytes, DWORD size) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    for (DWORD left = size; left > 0;) {
        DWORD written = 0;
        if (!::WriteFile(file, next, left, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

}  // namespace kiv
