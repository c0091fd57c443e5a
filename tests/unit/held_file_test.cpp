#include "util/held_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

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
        // This open shares reading and writing, so its own flags do not clash with the held
        // handle; the refusal must come from what that handle shares.
        UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer);

        // Nor can another process replace, rename or delete it.
        test::runInAnotherProcess(L"echo planted> \"" + path + L"\"");
        test::runInAnotherProcess(L"rename \"" + path + L"\" aside");
        test::runInAnotherProcess(L"del /f \"" + path + L"\"");
        // The unchanged text under the old name shows that all three commands failed.
        EXPECT_EQ(test::readFile(path), "patch");
    }
    EXPECT_EQ(test::readFile(path), "patch");
    test::runInAnotherProcess(L"del /f \"" + path + L"\"");
    EXPECT_FALSE(isFile(path)) << "released once the handle is gone";
}

}  // namespace
}  // namespace kiv
