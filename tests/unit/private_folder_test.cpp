#include "util/private_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "test_files.h"
#include "util/path_text.h"

namespace kiv {
namespace {

bool sidIs(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// What the folder is created with. (Wine does not keep a descriptor given to a new folder and
// reads back a default one, so the descriptor is checked as it is handed to the system.)
TEST(PrivateFolder, DescriptorLetsOnlyAdministratorsAndSystemChangeAnything) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(privateFolderSddl, SDDL_REVISION_1,
                                                                      &descriptor, nullptr));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    EXPECT_TRUE(sidIs(owner, WinBuiltinAdministratorsSid));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherits the temporary folder's access";

    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    ASSERT_EQ(dacl->AceCount, 2);
    const WELL_KNOWN_SID_TYPE trustees[] = {WinBuiltinAdministratorsSid, WinLocalSystemSid};
    for (DWORD n = 0; n < dacl->AceCount; ++n) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, n, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask, FILE_ALL_ACCESS);
        EXPECT_TRUE(sidIs(&ace->SidStart, trustees[n])) << "entry " << n;
    }
    ::LocalFree(descriptor);
}

// What a failed update leaves its workspace with: the user may remove it (list it, delete what
// is in it, delete it) but not read or change the files, which keep the entries they inherited.
// (Checked as handed to the system, as above.)
TEST(PrivateFolder, ReleasedDescriptorLetsTheUserRemoveTheFolderButNotReadOrChangeFiles) {
    const std::wstring user = L"S-1-5-21-1-2-3-1001";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(releasedFolderSddl(user).c_str(),
                                                                      SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    ASSERT_EQ(dacl->AceCount, 3);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 2, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, 0) << "the user's entry must not reach the files";
    const DWORD removal = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                          READ_CONTROL | SYNCHRONIZE;
    EXPECT_EQ(ace->Mask, removal);
    wchar_t* text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&ace->SidStart, &text));
    EXPECT_EQ(std::wstring(text), user);
    ::LocalFree(text);
    ::LocalFree(descriptor);

    // The held workspace's own handle may change its descriptor.
    test::ScratchFolder scratch;
    UniqueFile held = createPrivateFolder(scratch / L"{workspace}");
    ASSERT_TRUE(held);
    EXPECT_TRUE(releaseFolderToUser(held.get()));
}

TEST(PrivateFolder, IsCreatedNewAndCannotBeRenamedOrRemovedWhileHeld) {
    test::ScratchFolder scratch;
    const std::wstring path = scratch / L"{workspace}";
    {
        UniqueFile held = createPrivateFolder(path);
        ASSERT_TRUE(held);
        EXPECT_TRUE(isFolder(path));
        EXPECT_FALSE(createPrivateFolder(path)) << "an existing folder is never taken over";

        // Files can still be made inside it.
        EXPECT_TRUE(test::writeFile(path + L"\\xdelta3.exe", "tool"));
        EXPECT_FALSE(::MoveFileW(path.c_str(), (scratch / L"moved").c_str()));
        EXPECT_TRUE(isFolder(path));
        ::DeleteFileW((path + L"\\xdelta3.exe").c_str());
        EXPECT_FALSE(::RemoveDirectoryW(path.c_str()));
        EXPECT_TRUE(isFolder(path));

        // Nor from another process.
        test::runInAnotherProcess(L"rename \"" + path + L"\" moved");
        EXPECT_TRUE(isFolder(path));
        EXPECT_FALSE(isFolder(scratch / L"moved"));
    }
    // Once the handle is gone the same command succeeds.
    test::runInAnotherProcess(L"rename \"" + path + L"\" moved");
    EXPECT_TRUE(isFolder(scratch / L"moved"));
}

TEST(PrivateFolder, FailsWhereNoFolderCanBeMade) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(test::writeFile(scratch / L"file", "x"));
    EXPECT_FALSE(createPrivateFolder(scratch / L"file"));
    EXPECT_FALSE(createPrivateFolder(scratch / L"missing\\{workspace}"));
    EXPECT_FALSE(createPrivateFolder(L""));
}

// What the folder's descriptor, read back, must be for the workspace to stay where it was made:
// the one it was created with and nothing else.
TEST(PrivateFolder, OnlyTheDescriptorItWasCreatedWithCounts) {
    struct Case {
        const char* what;
        std::wstring sddl;
        bool isPrivate;
    };
    const std::wstring entries = L"(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    const Case cases[] = {
        {"as created", privateFolderSddl, true},
        {"an entry for the user", releasedFolderSddl(L"S-1-5-21-1-2-3-1001"), false},
        {"read access for everyone", std::wstring(privateFolderSddl) + L"(A;OICI;FR;;;WD)", false},
        {"not protected from the parent's entries", L"O:BAD:" + entries, false},
        {"owned by SYSTEM", L"O:SYD:P" + entries, false},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1001D:P" + entries, false},
        {"entries that do not reach the files", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)", false},
        {"no access list, which grants everyone everything", L"O:BAD:NO_ACCESS_CONTROL", false},
        // What Wine gives back for a folder made with the descriptor: the user's own default.
        {"Wine's default", L"O:S-1-5-21-0-0-0-1000G:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)",
         false},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1,
                                                                          &descriptor, nullptr))
            << c.what;
        EXPECT_EQ(isPrivateFolderDescriptor(descriptor), c.isPrivate) << c.what;
        ::LocalFree(descriptor);
    }
    EXPECT_FALSE(isPrivateFolderDescriptor(nullptr));
}

// A folder made on the machine's own disk, whose volume says that it keeps descriptors, counts as
// private exactly when its descriptor reads back as the one it was created with: on Windows it
// does. Wine keeps no descriptor given to a folder, neither at its creation nor set later (it
// reads back a default one made from the Unix mode, see the table above), so under Wine no
// folder anywhere counts as private and every workspace goes to the fallback folder. That is
// also why under Wine this test cannot tell a keepsItsDescriptor that answers no to everything
// from the real one; it does show that a descriptor Wine replaced is never taken as kept, on a
// volume that claims to keep them. Neither a volume without descriptors nor a network or
// removable drive can be made here: the small tmpfs volumes of the end-to-end tests, for which
// Wine gives no volume information, stand for them.
TEST(PrivateFolder, CountsAsPrivateOnlyWhenItsDescriptorReadsBackAsCreated) {
    test::ScratchFolder scratch;
    UniqueFile held = createPrivateFolder(scratch / L"{workspace}");
    ASSERT_TRUE(held);
    DWORD flags = 0;
    ASSERT_TRUE(::GetVolumeInformationByHandleW(held.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    ASSERT_NE(flags & FILE_PERSISTENT_ACLS, 0u) << "the scratch folder's volume keeps no descriptors";
    wchar_t root[MAX_PATH] = {};
    ASSERT_TRUE(::GetVolumePathNameW(scratch.path().c_str(), root, MAX_PATH));
    ASSERT_EQ(::GetDriveTypeW(root), static_cast<UINT>(DRIVE_FIXED)) << "the scratch folder is not on a fixed disk";

    EXPECT_EQ(hasPrivateFolderDescriptor(held.get()), !test::runningOnWine());
    EXPECT_EQ(keepsItsDescriptor(held.get()), hasPrivateFolderDescriptor(held.get()));
    EXPECT_FALSE(keepsItsDescriptor(INVALID_HANDLE_VALUE));
}

TEST(PrivateFolder, FallbackParentIsTheTempOfTheWindowsFolder) {
    const std::wstring fallback = fallbackWorkspaceParent();
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(::GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_EQ(fallback, std::wstring(windows) + L"\\Temp\\");
    EXPECT_TRUE(isFolder(fallback));
}

// The folder that turned out not to be private is removed through its own handle, while it is
// still empty; a folder with something in it stays.
TEST(PrivateFolder, IsRemovedThroughItsHandleOnlyWhenEmpty) {
    test::ScratchFolder scratch;
    UniqueFile held = createPrivateFolder(scratch / L"{workspace}");
    ASSERT_TRUE(held);
    EXPECT_TRUE(removeHeldFolder(std::move(held)));
    EXPECT_FALSE(isFolder(scratch / L"{workspace}"));

    UniqueFile full = createPrivateFolder(scratch / L"{full}");
    ASSERT_TRUE(full);
    ASSERT_TRUE(test::writeFile(scratch / L"{full}\\xdelta3.exe", "tool"));
    removeHeldFolder(std::move(full));
    EXPECT_TRUE(isFolder(scratch / L"{full}"));
    ::DeleteFileW((scratch / L"{full}\\xdelta3.exe").c_str());
    EXPECT_FALSE(removeHeldFolder(UniqueFile()));
}

}  // namespace
}  // namespace kiv
