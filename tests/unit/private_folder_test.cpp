#include "util/private_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"
#include "util/path_text.h"
#include "util/system_paths.h"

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
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(privateFolderSddl, SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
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

// A folder made to go with its handle is gone once the handle closes, and with it the probe of
// whether a volume keeps descriptors given: the probe leaves nothing in the folder it looked at,
// and two probes in a row find the same.
TEST(PrivateFolder, AFolderThatGoesWithItsHandleLeavesNothing) {
    test::ScratchFolder scratch;
    const std::wstring path = scratch / L"{probe}";
    {
        const UniqueFile held = createPrivateFolder(path, true);
        ASSERT_TRUE(held);
        EXPECT_TRUE(isFolder(path));
    }
    EXPECT_FALSE(isFolder(path));
    const bool first = keepsDescriptorsGiven(scratch.path());
    EXPECT_EQ(keepsDescriptorsGiven(scratch.path()), first);
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((scratch / L"*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do {
        if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
            names.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    EXPECT_TRUE(names.empty()) << "the probe left " << names.size() << " names";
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
        {"an entry for the user", std::wstring(privateFolderSddl) + L"(A;;0x1300e1;;;S-1-5-21-1-2-3-1001)", false},
        {"read access for everyone", std::wstring(privateFolderSddl) + L"(A;OICI;FR;;;WD)", false},
        {"not protected from the parent's entries", L"O:BAD:" + entries, false},
        {"owned by SYSTEM", L"O:SYD:P" + entries, false},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1001D:P" + entries, false},
        {"entries that do not reach the files", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)", false},
        {"no access list, which grants everyone everything", L"O:BAD:NO_ACCESS_CONTROL", false},
        // What Wine gives back for a folder made with the descriptor: the user's own default.
        {"Wine's default",
         L"O:S-1-5-21-0-0-0-1000G:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)", false},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                           nullptr))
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
