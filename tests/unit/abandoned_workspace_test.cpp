// A workspace that a later run removes, only where its journal and its identity prove it one:
// against the real file system under Wine.

#include "util/abandoned_workspace.h"
#include "util/guid_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"
#include "util/final_path.h"
#include "util/private_folder.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

constexpr ULONG anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every workspace is named by a fresh GUID in its braced form, and only such a name is one.
TEST(GuidText, TellsABracedGuidFromOtherNames) {
    EXPECT_TRUE(isBracedGuidText(newGuidText()));
    EXPECT_TRUE(isBracedGuidText(L"{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}"));
    EXPECT_FALSE(isBracedGuidText(L"{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f}"));
    EXPECT_FALSE(isBracedGuidText(L"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f012"));
    EXPECT_FALSE(isBracedGuidText(L"{0b1c2d3e-4f50-6172-8394_a5b6c7d8e9f0}"));
}

// A workspace in the Windows folder's Temp, as a run makes it: removed, with only the files named
// and only when nothing else is in it, and only where the journal's identity is that folder's. A
// folder elsewhere, or named otherwise, is left as it is.
TEST(AbandonedWorkspace, IsRemovedOnlyWhereItIsProvablyAWorkspace) {
    const std::wstring parent = fallbackWorkspaceParent();
    ASSERT_FALSE(parent.empty());
    const std::wstring workspace = parent + L"{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}";
    std::wstring identity;
    {
        const UniqueFile created = createPrivateFolder(workspace);
        ASSERT_TRUE(created) << ::GetLastError();
        identity = fileIdentity(created.get());
    }
    ASSERT_FALSE(identity.empty());
    ASSERT_TRUE(test::writeFile(workspace + L"\\xdelta3.exe", "tool"));
    ASSERT_TRUE(test::writeFile(workspace + L"\\not ours", "x"));

    EXPECT_FALSE(removeAbandonedWorkspace(workspace, L"00000000-0000000000000000", {L"xdelta3.exe"}))
        << "another folder's identity";
    EXPECT_TRUE(exists(workspace + L"\\xdelta3.exe"));
    EXPECT_FALSE(removeAbandonedWorkspace(workspace, identity, {L"xdelta3.exe"})) << "not empty afterwards";
    EXPECT_FALSE(exists(workspace + L"\\xdelta3.exe"));
    EXPECT_TRUE(exists(workspace + L"\\not ours"));
    ASSERT_TRUE(::DeleteFileW((workspace + L"\\not ours").c_str()));
    EXPECT_TRUE(removeAbandonedWorkspace(L"\\\\?\\" + workspace, identity, {L"xdelta3.exe"}));
    EXPECT_FALSE(exists(workspace));

    // The same folder and its true identity elsewhere, or under another name: left.
    test::ScratchFolder scratch;
    for (const std::wstring& folder : {scratch / L"{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}", parent + L"workspace"}) {
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(test::writeFile(folder + L"\\xdelta3.exe", "someone else's"));
        std::wstring itsIdentity;
        {
            const UniqueFile handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, anySharing, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            itsIdentity = fileIdentity(handle.get());
        }
        EXPECT_FALSE(removeAbandonedWorkspace(folder, itsIdentity, {L"xdelta3.exe"}));
        EXPECT_EQ(test::readFile(folder + L"\\xdelta3.exe"), "someone else's");
        test::removeTree(folder);
    }
    // On a share: not even opened.
    EXPECT_FALSE(removeAbandonedWorkspace(L"\\\\127.0.0.1\\c$\\{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}", identity, {}));
}

// Whatever TMP says (the temporary folder is the user's to choose), a workspace in the Windows
// folder's Temp is still found and removed. That a share or a device is not even opened for the
// temporary folder cannot be seen here, only that the check still comes to its answer.
class AbandonedWorkspaceWithTmp : public ::testing::Test {
protected:
    void SetUp() override { hadTmp_ = ::GetEnvironmentVariableW(L"TMP", saved_, 32768) > 0; }
    void TearDown() override { ::SetEnvironmentVariableW(L"TMP", hadTmp_ ? saved_ : nullptr); }

private:
    wchar_t saved_[32768] = {};
    bool hadTmp_ = false;
};

TEST_F(AbandonedWorkspaceWithTmp, IsFoundInTheWindowsFoldersTempWhateverTmpSays) {
    const std::wstring parent = fallbackWorkspaceParent();
    ASSERT_FALSE(parent.empty());
    test::ScratchFolder scratch;
    ASSERT_TRUE(test::writeFile(scratch / L"file", "not a folder"));
    const std::wstring workspace = parent + L"{6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e}";
    for (const std::wstring& tmp : {std::wstring(L"\\\\127.0.0.1\\c$\\"), std::wstring(L"\\\\.\\pipe\\kiv\\"),
                                    L"\"" + parent + L"\"", scratch / L"missing\\", scratch / L"file"}) {
        ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", tmp.c_str()));
        std::wstring identity;
        {
            const UniqueFile created = createPrivateFolder(workspace);
            ASSERT_TRUE(created) << ::GetLastError();
            identity = fileIdentity(created.get());
        }
        EXPECT_TRUE(removeAbandonedWorkspace(workspace, identity, {})) << tmp.c_str();
        if (exists(workspace)) ::RemoveDirectoryW(workspace.c_str());
    }
}

}  // namespace
}  // namespace kiv
