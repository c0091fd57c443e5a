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
    }
    EXPECT_TRUE(::MoveFileW(path.c_str(), (scratch / L"moved").c_str())) << "released once the handle is gone";
}

TEST(PrivateFolder, FailsWhereNoFolderCanBeMade) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(test::writeFile(scratch / L"file", "x"));
    EXPECT_FALSE(createPrivateFolder(scratch / L"file"));
    EXPECT_FALSE(createPrivateFolder(scratch / L"missing\\{workspace}"));
    EXPECT_FALSE(createPrivateFolder(L""));
}

TEST(HeldFile, CanBeReadButNotChangedRenamedOrDeletedByOthers) {
    test::ScratchFolder scratch;
    const std::wstring path = scratch / L"kiv_lib.diff";
    ASSERT_TRUE(test::writeFile(path, "patch"));
    {
        UniqueFile held = holdFileForReading(path);
        ASSERT_TRUE(held);
        EXPECT_EQ(test::readFile(path), "patch");
        EXPECT_FALSE(test::writeFile(path, "planted"));
        EXPECT_FALSE(::MoveFileW(path.c_str(), (scratch / L"aside").c_str()));
        EXPECT_FALSE(::DeleteFileW(path.c_str()));
        UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer);
    }
    EXPECT_EQ(test::readFile(path), "patch");
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

}  // namespace
}  // namespace kiv
