#include "util/held_folder.h"

#include <winternl.h>

#include <vector>

#include "util/path_text.h"

namespace kiv {

namespace {

// STATUS_* values that mingw's headers do not all give.
constexpr NTSTATUS statusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS statusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS statusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS statusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS statusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

FileError errorOf(NTSTATUS status) {
    if (status >= 0) return FileError::None;
    if (status == statusObjectNameNotFound || status == statusObjectPathNotFound) return FileError::NotFound;
    if (status == statusSharingViolation) return FileError::InUse;
    if (status == statusObjectNameCollision) return FileError::Exists;
    if (status == statusFileIsADirectory) return FileError::Folder;
    return FileError::Other;
}

// The Win32 error that a status stands for, so that callers can read it as from any other call.
FileError report(NTSTATUS status) {
    ::SetLastError(status >= 0 ? ERROR_SUCCESS : ::RtlNtStatusToDosError(status));
    return errorOf(status);
}

UNICODE_STRING counted(const std::wstring& text) {
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(text.c_str());
    name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    return name;
}

// Opens `name` relative to `root` (or, without a root, the full path `name`). Every open here
// takes a link in the named place as the object it is, never as what it points to. `created`,
// where given, says whether this call made the file.
UniqueFile openRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, FileError& error, PSECURITY_DESCRIPTOR descriptor = nullptr,
                        bool* created = nullptr) {
    UNICODE_STRING countedName = counted(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &countedName, OBJ_CASE_INSENSITIVE, root, descriptor);
    IO_STATUS_BLOCK status{};
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS result =
        ::NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                       disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    error = report(result);
    if (created != nullptr) *created = result >= 0 && status.Information == FILE_CREATED;
    if (result < 0) return UniqueFile();
    return UniqueFile(file);
}

// A reparse point opened as itself is no folder or file of ours to change; a folder the system
// does not describe is not taken either, but for what it is: unchecked, with the system's code.
FileError linkOrNot(HANDLE object) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(object, &information)) return FileError::Unchecked;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
        return FileError::Link;
    }
    return FileError::None;
}

// The object's name as the system keeps it, every link on the way resolved ("\??\C:\..." under
// Wine, "\Device\HarddiskVolume1\..." on Windows). GetFinalPathNameByHandleW gives nothing under
// Wine (8 and 10 alike, whatever the buffer) once the path passes MAX_PATH; this query has no
// limit below the longest name there is. False when there is no name: `failure` is then the
// query's status, a success where the system answered with an empty name.
bool objectName(HANDLE object, std::wstring& name, NTSTATUS& failure) {
    // A counted name holds at most 32,767 characters, so this buffer holds any.
    std::vector<ULONGLONG> buffer((sizeof(OBJECT_NAME_INFORMATION) + 65536) / sizeof(ULONGLONG) + 1);
    ULONG size = 0;
    failure = ::NtQueryObject(object, ObjectNameInformation, buffer.data(),
                              static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), &size);
    if (failure < 0) return false;
    const auto* information = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
    name.assign(information->Name.Buffer, information->Name.Length / sizeof(wchar_t));
    return !name.empty();
}

// What `object`, opened as `name` in `folder`, turns out to be. None: that very file or folder.
// Link: a reparse point opened as itself, or what the system resolves to another place than the
// folder's and that name, as where a link shows no reparse point on the handle (Wine shows a
// Unix symbolic link as what it leads to). Unchecked: the system did not answer, and `failure`
// is the status of the query that failed (a success where it answered with no name).
FileError placeOf(HANDLE object, HANDLE folder, const std::wstring& name, NTSTATUS& failure) {
    FILE_BASIC_INFORMATION basic{};
    IO_STATUS_BLOCK status{};
    failure = ::NtQueryInformationFile(object, &status, &basic, sizeof basic, FileBasicInformation);
    if (failure < 0) return FileError::Unchecked;
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileError::Link;
    // Both names from the same query, so that they have the same form on every system.
    std::wstring resolved, expected;
    if (!objectName(object, resolved, failure) || !objectName(folder, expected, failure)) return FileError::Unchecked;
    appendSeparator(expected);
    return sameTextIgnoringCase(resolved, expected + name) ? FileError::None : FileError::Link;
}

// The refusal of what placeOf did not find in its place, with the error that callers read: none
// of the system's where the system gave no error.
FileError refusal(FileError place, NTSTATUS failure) {
    ::SetLastError(place == FileError::Link ? ERROR_CANT_ACCESS_FILE
                   : failure < 0            ? ::RtlNtStatusToDosError(failure)
                                            : ERROR_SUCCESS);
    return place;
}

// List and traverse; add files (which also lets the folder's entries be flushed); read the
// descriptor; no delete
// sharing, so the folder stays where it is while held.
constexpr ACCESS_MASK folderAccess =
    FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr ULONG folderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

HeldFolder HeldFolder::open(const std::wstring& path, FileError& error) {
    UniqueFile folder(::CreateFileW(path.c_str(), folderAccess | SYNCHRONIZE, folderSharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileError::NotFound
                : code == ERROR_SHARING_VIOLATION                            ? FileError::InUse
                                                                             : FileError::Other;
        return HeldFolder();
    }
    error = linkOrNot(folder.get());
    if (error != FileError::None) return HeldFolder();
    return HeldFolder(std::move(folder));
}

HeldFolder HeldFolder::open(const std::wstring& path) {
    FileError error = FileError::None;
    return open(path, error);
}

HeldFolder HeldFolder::openSubfolder(const std::wstring& name, FileError& error) const {
    UniqueFile folder =
        openRelative(handle(), name, folderAccess, folderSharing, FILE_OPEN, FILE_DIRECTORY_FILE, error);
    if (!folder) return HeldFolder();
    NTSTATUS failure = 0;
    const FileError place = placeOf(folder.get(), handle(), name, failure);
    if (place != FileError::None) {
        error = refusal(place, failure);
        return HeldFolder();
    }
    return HeldFolder(std::move(folder));
}

HeldFolder HeldFolder::openSubfolder(const std::wstring& name) const {
    FileError error = FileError::None;
    return openSubfolder(name, error);
}

UniqueFile HeldFolder::openFile(const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                                FileError& error) const {
    // A file that this call creates is new: no other handle can hold it, so the DELETE access that
    // its removal needs (should it be refused) costs no open of another program. Reading the
    // attributes, which the check of its place needs, takes part in no sharing.
    if (disposition == FILE_CREATE) access |= DELETE;
    access |= FILE_READ_ATTRIBUTES;
    bool created = false;
    UniqueFile file =
        openRelative(handle(), name, access, share, disposition, FILE_NON_DIRECTORY_FILE, error, nullptr, &created);
    if (!file) return file;
    NTSTATUS failure = 0;
    const FileError place = placeOf(file.get(), handle(), name, failure);
    if (place == FileError::None) return file;
    // What this call made goes again, so that no later run finds it in the way (under Wine, where
    // a Unix symbolic link on the way had it made elsewhere, the file it made there).
    if (created && (access & DELETE) != 0) deleteOnClose(file.get());
    error = refusal(place, failure);
    return UniqueFile();
}

UniqueFile HeldFolder::createFile(const std::wstring& name, ACCESS_MASK access, PSECURITY_DESCRIPTOR descriptor,
                                  FileError& error) const {
    UniqueFile file = openRelative(handle(), name, access | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE, error, descriptor);
    if (!file) return file;
    NTSTATUS failure = 0;
    const FileError place = placeOf(file.get(), handle(), name, failure);
    if (place == FileError::None) return file;
    // Made, but not where it was asked for, or nowhere that the system would say: it goes again
    // before anyone sees it.
    deleteOnClose(file.get());
    error = refusal(place, failure);
    return UniqueFile();
}

FileError HeldFolder::removeSubfolder(const std::wstring& name) const {
    FileError error = FileError::None;
    UniqueFile folder = openRelative(handle(), name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     FILE_OPEN, FILE_DIRECTORY_FILE, error);
    if (!folder) return error;
    const FileError place = linkOrNot(folder.get());
    if (place != FileError::None) return place;
    if (!deleteOnClose(folder.get())) return FileError::Other;
    return FileError::None;
}

bool HeldFolder::holds(const std::wstring& name) const {
    FileError error = FileError::None;
    UniqueFile any = openRelative(handle(), name, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, error);
    return any || error != FileError::NotFound;
}

FileError HeldFolder::moveInto(HANDLE file, const std::wstring& name, bool replace) const {
    // The new name goes relative to the held folder: no path on the way can lead it elsewhere.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = handle();
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    name.copy(rename->FileName, name.size());
    IO_STATUS_BLOCK status{};
    return report(
        ::NtSetInformationFile(file, &status, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation));
}

bool HeldFolder::flush() const { return ::FlushFileBuffers(handle()) != 0; }

bool HeldFolder::list(std::vector<Entry>& entries) const {
    entries.clear();
    // Entries are aligned to 8 bytes, so the buffer is made of 8-byte units.
    std::vector<ULONGLONG> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(handle(), request, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
        request = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.push_back({name, entry->FileAttributes});
            if (entry->NextEntryOffset == 0) break;
            bytes += entry->NextEntryOffset;
        }
    }
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace kiv
