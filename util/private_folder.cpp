#include "util/private_folder.h"

#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <cwchar>

#include "util/final_path.h"
#include "util/guid_text.h"
#include "util/held_folder.h"
#include "util/path_text.h"
#include "util/security_descriptor.h"

namespace kiv {

// Administrators own it, P blocks inherited entries, and OICI passes both full-access entries on
// to the files and subfolders made inside. A change here changes what is created and what is
// accepted together.
const wchar_t privateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

namespace {

// A path in the system's native form, freed by the system's own allocator.
class NativePath {
public:
    explicit NativePath(const std::wstring& path)
        : valid_(::RtlDosPathNameToNtPathName_U(path.c_str(), &name_, nullptr, nullptr) != FALSE) {}
    ~NativePath() {
        if (valid_) ::RtlFreeUnicodeString(&name_);
    }
    // A copy would free the same system buffer twice.
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;
    bool valid() const { return valid_; }
    UNICODE_STRING* name() { return &name_; }

private:
    // Must stay declared before valid_: the call that initializes valid_ fills this member, and
    // the reverse order would clear the result afterwards.
    UNICODE_STRING name_{};
    bool valid_;
};

}  // namespace

UniqueFile createPrivateFolder(const std::wstring& path, bool goesWithTheHandle) {
    const UniqueLocalMemory descriptor = descriptorFromSddl(privateFolderSddl);
    if (!descriptor) return UniqueFile();
    NativePath name(path);
    if (!name.valid()) return UniqueFile();

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.name(), OBJ_CASE_INSENSITIVE, nullptr, descriptor.get());
    IO_STATUS_BLOCK status{};
    HANDLE folder = INVALID_HANDLE_VALUE;
    // Creating and opening in one call leaves no moment in which the new name could be swapped
    // for a folder or a link of someone else's.
    const NTSTATUS result = ::NtCreateFile(
        &folder,
        FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | DELETE | SYNCHRONIZE,
        &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT |
            (goesWithTheHandle ? FILE_DELETE_ON_CLOSE : 0),
        nullptr, 0);
    if (result < 0) {
        ::SetLastError(::RtlNtStatusToDosError(result));
        return UniqueFile();
    }
    return UniqueFile(folder);
}

namespace {

// The owner matters beside the entries because an owner can normally rewrite the access list
// whatever it grants.
bool ownedByAdministrators(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    return ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr &&
           ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
           ::EqualSid(owner, administrators);
}

// Inherits nothing from its parent, so that an entry of the parent's granting the user access
// cannot reach it.
bool isProtected(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
}

// The same entries, byte for byte (type, flags, access and trustee), in the same order.
bool sameEntries(PACL found, PACL expected) {
    if (found == nullptr || expected == nullptr || found->AceCount != expected->AceCount) return false;
    for (DWORD n = 0; n < expected->AceCount; ++n) {
        ACE_HEADER* one = nullptr;
        ACE_HEADER* other = nullptr;
        // Sizes are compared before the bytes, so memcmp stays within both entries.
        if (!::GetAce(found, n, reinterpret_cast<void**>(&one)) ||
            !::GetAce(expected, n, reinterpret_cast<void**>(&other)) || one->AceSize != other->AceSize ||
            std::memcmp(one, other, one->AceSize) != 0) {
            return false;
        }
    }
    return true;
}

// The volume's root as GetDriveTypeW takes it: "X:\" or "\\server\share\", without the
// "\\?\" prefix of a final path, which Wine's GetDriveTypeW does not look through.
std::wstring driveRootOf(const std::wstring& path) {
    // Two spare units leave room for a trailing backslash and the terminator.
    std::wstring root(path.size() + 2, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return std::wstring();
    root.resize(std::wcslen(root.c_str()));
    return withoutLongPathPrefix(root);
}

// Judges by the resolved path of the handle, so a folder reached through a link counts by where it
// really lies. Network and removable drives fail.
bool liesOnLocalFixedDisk(HANDLE folder) {
    const std::wstring path = heldFolderPath(folder);
    return !path.empty() && ::GetDriveTypeW(driveRootOf(path).c_str()) == DRIVE_FIXED;
}

// File systems such as FAT lack this flag and store no access lists.
bool volumeKeepsDescriptors(HANDLE folder) {
    DWORD flags = 0;
    return ::GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

}  // namespace

bool hasPrivateFolderDescriptor(HANDLE folder) {
    UniqueLocalMemory descriptor;
    return ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, nullptr, nullptr, descriptor.put()) == ERROR_SUCCESS &&
           isPrivateFolderDescriptor(descriptor.get());
}

bool keepsDescriptorsGiven(const std::wstring& parent) {
    const std::wstring name = newGuidText();
    if (name.empty()) return true;
    std::wstring probe = parent;
    appendSeparator(probe);
    const UniqueFile folder = createPrivateFolder(probe + L"kiv-descriptor-check-" + name, true);
    return !folder || hasPrivateFolderDescriptor(folder.get());
}

bool isPrivateFolderDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    const UniqueLocalMemory expected = descriptorFromSddl(privateFolderSddl);
    if (!expected) return false;
    return descriptor != nullptr && ownedByAdministrators(descriptor) && isProtected(descriptor) &&
           sameEntries(accessListOf(descriptor), accessListOf(expected.get()));
}

bool keepsItsDescriptor(HANDLE folder) {
    return liesOnLocalFixedDisk(folder) && volumeKeepsDescriptors(folder) && hasPrivateFolderDescriptor(folder);
}

std::wstring fallbackWorkspaceParent() {
    std::wstring windows(MAX_PATH, L'\0');
    const UINT length = ::GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    // Success gives the length without the terminator; a result of the buffer's size or more means
    // the path did not fit.
    if (length == 0 || length >= windows.size()) return std::wstring();
    windows.resize(length);
    appendSeparator(windows);
    return windows + L"Temp\\";
}

// Taking the handle by value closes it on return, which is when the marked folder goes, provided
// no other handle is open. The folder must be empty and the handle must have DELETE access.
bool removeHeldFolder(UniqueFile folder) { return folder && deleteOnClose(folder.get()); }

}  // namespace kiv
