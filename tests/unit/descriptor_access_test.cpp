// What the descriptors that the updater gives its journal and its workspace let each token open,
// as the system's own AccessCheck answers it, beside a folder that an unelevated user made. Wine
// keeps no descriptor given to a file or a folder, so what a descriptor grants cannot be seen by
// opening one; its AccessCheck does evaluate a descriptor against a token, as Windows does.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "app/journal_descriptor.h"
#include "test_files.h"
#include "util/private_folder.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

// The token's user or primary group as SID text; empty when the system does not say.
std::wstring tokenSidText(HANDLE token, TOKEN_INFORMATION_CLASS which) {
    alignas(TOKEN_USER) BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    if (!::GetTokenInformation(token, which, buffer, sizeof buffer, &size)) return std::wstring();
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                  : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer)->PrimaryGroup;
    UniqueLocalMemory text;
    if (!::ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(text.put()))) return std::wstring();
    return static_cast<const wchar_t*>(text.get());
}

bool isAdministrator(HANDLE token) {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    BOOL member = FALSE;
    return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
           ::CheckTokenMembership(token, administrators, &member) && member;
}

// The updater's own token, as AccessCheck takes it: an impersonation token duplicated from the
// process token.
UniqueHandle updaterToken() {
    UniqueHandle process;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.put())) return UniqueHandle();
    UniqueHandle impersonation;
    if (!::DuplicateTokenEx(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_ASSIGN_PRIMARY,
                            nullptr, SecurityImpersonation, TokenImpersonation, impersonation.put())) {
        return UniqueHandle();
    }
    return impersonation;
}

// The same token as an unelevated user's is: Administrators is in it for denying only, so that
// an entry denying Administrators still applies and one granting them no longer does. (A real
// unelevated token also has fewer privileges and a medium integrity level; none of the rights
// asked below needs a privilege, and descriptors without a label are checked as medium ones.)
UniqueHandle unelevated(HANDLE token) {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return UniqueHandle();
    SID_AND_ATTRIBUTES denyOnly{administrators, 0};
    UniqueHandle restricted;
    if (!::CreateRestrictedToken(token, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, restricted.put())) {
        return UniqueHandle();
    }
    return restricted;
}

// `sddl` with the group `group`, before its access list. AccessCheck refuses a descriptor without
// an owner and a group (ERROR_INVALID_SECURITY_DESCR, under Wine as on Windows), and the texts
// that the updater creates files with name no group: the system gives a new file its creator's
// primary group, which is what is added here. No entry names a group, so the group changes
// nothing that is granted.
std::wstring withGroup(const std::wstring& sddl, const std::wstring& group) {
    const size_t accessList = sddl.find(L"D:");
    return accessList == std::wstring::npos ? std::wstring()
                                            : sddl.substr(0, accessList) + L"G:" + group + sddl.substr(accessList);
}

// A folder that the user `userSid` made in the Windows folder's Temp, whose own entries are
// these: SYSTEM and Administrators full access to it and all in it; Users may traverse it and add
// files and folders (but not list or read, so that no user sees another's); CREATOR OWNER full
// access to what each makes. A subfolder inherits them, the last as an entry for its owner, the
// user, and as an inherit-only entry passed on; its owner is the user. (On Windows an owner may
// also read and change the access list, whatever it holds.)
std::wstring userFolderInTemp(const std::wstring& userSid) {
    return L"O:" + userSid + L"D:(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;CIID;0x100026;;;BU)(A;ID;FA;;;" + userSid +
           L")(A;OICIIOID;FA;;;CO)";
}

// The same folder with its entries made exactly the workspace's, but still the user's: what the
// owner's own rights leave.
std::wstring userOwnedWithWorkspaceEntries(const std::wstring& userSid) {
    return L"O:" + userSid + L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
}

// What AccessCheck answers for a right. `ownerUnderWine`: granted under Wine alone, whose owner of
// an object is given all the standard rights (DELETE and WRITE_OWNER among them); on Windows the
// owner is given only READ_CONTROL and WRITE_DAC beyond what the entries grant.
enum Answer { no, yes, ownerUnderWine, notAFileRight };

// Whether `token` may open an object with `descriptor` for `access`, as AccessCheck answers; the
// test fails when it gives no answer.
::testing::AssertionResult grants(PSECURITY_DESCRIPTOR descriptor, HANDLE token, DWORD access, bool& granted) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    alignas(PRIVILEGE_SET) BYTE privileges[sizeof(PRIVILEGE_SET) + 8 * sizeof(LUID_AND_ATTRIBUTES)];
    DWORD privilegesSize = sizeof privileges;
    DWORD grantedAccess = 0;
    BOOL status = FALSE;
    if (!::AccessCheck(descriptor, token, access, &mapping, reinterpret_cast<PRIVILEGE_SET*>(privileges),
                       &privilegesSize, &grantedAccess, &status)) {
        return ::testing::AssertionFailure() << "AccessCheck failed with " << ::GetLastError();
    }
    if (status && grantedAccess != access) {
        return ::testing::AssertionFailure() << "granted " << std::hex << grantedAccess << " for " << access;
    }
    granted = status != FALSE;
    return ::testing::AssertionSuccess();
}

// Every right below is asked alone, so that each answer names the one that is missing.
TEST(DescriptorAccess, OnlyTheElevatedUpdaterMayOpenTheJournalAndTheWorkspace) {
    const UniqueHandle updater = updaterToken();
    ASSERT_TRUE(updater) << ::GetLastError();
    // Wine's process token is the elevated one of a member of Administrators (its elevation type
    // is full), as the updater's is once its manifest's request is granted. A program that
    // Windows started without elevation has no such token to duplicate: what follows would not
    // be the updater's case.
    if (!isAdministrator(updater.get())) GTEST_SKIP() << "this process is not elevated";
    const UniqueHandle user = unelevated(updater.get());
    ASSERT_TRUE(user) << ::GetLastError();
    ASSERT_FALSE(isAdministrator(user.get()));

    const std::wstring userSid = tokenSidText(updater.get(), TokenUser);
    const std::wstring group = tokenSidText(updater.get(), TokenPrimaryGroup);
    ASSERT_FALSE(userSid.empty());
    ASSERT_FALSE(group.empty());
    const std::wstring userFolder = userFolderInTemp(userSid);
    const std::wstring userOwnedPrivate = userOwnedWithWorkspaceEntries(userSid);

    const struct {
        DWORD access;
        const char* what;
    } rights[] = {
        {FILE_READ_DATA, "read data / list"},
        {FILE_WRITE_DATA, "write data / add a file"},
        {DELETE, "delete it"},
        {FILE_DELETE_CHILD, "delete what is in it"},
        {WRITE_DAC, "change its access list"},
        {FILE_ALL_ACCESS, "all access"},
    };
    const struct {
        const char* what;
        std::wstring sddl;
        HANDLE token;
        Answer answers[6];
    } cases[] = {
        //                                                         read  write  delete delete  write  all
        //                                                               /add          child   DAC
        {"the journal, the updater", journalSddl, updater.get(), {yes, yes, yes, notAFileRight, yes, yes}},
        {"the journal, the user", journalSddl, user.get(), {no, no, no, notAFileRight, no, no}},
        {"the workspace, the updater", privateFolderSddl, updater.get(), {yes, yes, yes, yes, yes, yes}},
        {"the workspace, the user", privateFolderSddl, user.get(), {no, no, no, no, no, no}},
        {"the user's folder in Temp, the updater", userFolder, updater.get(), {yes, yes, yes, yes, yes, yes}},
        {"the user's folder in Temp, the user", userFolder, user.get(), {yes, yes, yes, yes, yes, yes}},
        {"the user's folder with the workspace's entries, the user",
         userOwnedPrivate,
         user.get(),
         {no, no, ownerUnderWine, no, yes, no}},
    };
    for (const auto& row : cases) {
        UniqueLocalMemory descriptor;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(withGroup(row.sddl, group).c_str(),
                                                                           SDDL_REVISION_1, descriptor.put(), nullptr))
            << row.what;
        for (size_t n = 0; n < std::size(rights); ++n) {
            if (row.answers[n] == notAFileRight) continue;
            bool granted = false;
            ASSERT_TRUE(grants(descriptor.get(), row.token, rights[n].access, granted))
                << row.what << ": " << rights[n].what;
            const bool expected = row.answers[n] == yes || (row.answers[n] == ownerUnderWine && test::runningOnWine());
            EXPECT_EQ(granted, expected) << row.what << ": " << rights[n].what;
        }
    }
}

// The owner check that a workspace in the Windows folder's Temp must pass, on descriptors as a
// folder reads back (with a group): the workspace's passes, and a folder that the user made there
// fails, though every entry of the workspace's is in it.
TEST(DescriptorAccess, AFolderThatTheUserMadeIsNeverTakenForTheWorkspace) {
    const UniqueHandle token = updaterToken();
    ASSERT_TRUE(token) << ::GetLastError();
    const std::wstring userSid = tokenSidText(token.get(), TokenUser);
    const std::wstring group = tokenSidText(token.get(), TokenPrimaryGroup);
    ASSERT_FALSE(userSid.empty());
    ASSERT_FALSE(group.empty());
    const struct {
        const char* what;
        std::wstring sddl;
        bool isPrivate;
    } cases[] = {
        {"the workspace's", privateFolderSddl, true},
        {"the user's folder in Temp", userFolderInTemp(userSid), false},
        {"the user's, with the workspace's entries", userOwnedWithWorkspaceEntries(userSid), false},
    };
    for (const auto& row : cases) {
        UniqueLocalMemory descriptor;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(withGroup(row.sddl, group).c_str(),
                                                                           SDDL_REVISION_1, descriptor.put(), nullptr))
            << row.what;
        EXPECT_EQ(isPrivateFolderDescriptor(descriptor.get()), row.isPrivate) << row.what;
    }
}

}  // namespace
}  // namespace kiv
