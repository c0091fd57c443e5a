#include "util/final_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"
#include "tests/driver/folder_link.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/private_folder.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

// The workspace is made through the temporary folder's path, which may pass a link that its
// user can repoint at any moment. The path taken from the held folder keeps naming it.
TEST(HeldFolderPath, StaysWithTheFolderWhenALinkOnTheWayIsRepointed) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"real").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"other").c_str(), nullptr));
    ASSERT_TRUE(test::writeFile(scratch / L"real\\mark of the real folder", "x"));
    ASSERT_TRUE(test::writeFile(scratch / L"other\\mark of the other folder", "x"));
    ASSERT_TRUE(e2e::pointLink(scratch / L"link", scratch / L"real", L"mark of the real folder"));

    UniqueFile held = createPrivateFolder(scratch / L"link\\{workspace}");
    ASSERT_TRUE(held);
    const std::wstring path = heldFolderPath(held.get());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.find(L"\\link\\"), std::wstring::npos) << "the link is still on the path";

    // The link now leads to a folder of the same name, prepared by someone else.
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"other\\{workspace}").c_str(), nullptr));
    ASSERT_TRUE(e2e::pointLink(scratch / L"link", scratch / L"other", L"mark of the other folder"));

    EXPECT_EQ(heldFolderPath(held.get()), path);
    ASSERT_TRUE(test::writeFile(path + L"\\xdelta3.exe", "tool"));
    EXPECT_TRUE(isFile(scratch / L"real\\{workspace}\\xdelta3.exe"));
    EXPECT_FALSE(isFile(scratch / L"other\\{workspace}\\xdelta3.exe"));
    ::DeleteFileW((path + L"\\xdelta3.exe").c_str());
    held.reset();
    ::RemoveDirectoryW((scratch / L"real\\{workspace}").c_str());
    ::RemoveDirectoryW((scratch / L"other\\{workspace}").c_str());
    EXPECT_TRUE(e2e::removeLink(scratch / L"link"));
}

}  // namespace
}  // namespace kiv
