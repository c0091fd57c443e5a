// A held folder and the files changed relative to it: against the real file system under Wine.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_files.h"
#include "tests/driver/folder_link.h"
#include "util/held_folder.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

constexpr ULONG anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(HeldFolder, RenamesRelativeToItselfAndReplacesOnlyWhenAsked) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(test::writeFile(scratch / L"a", "first"));
    ASSERT_TRUE(test::writeFile(scratch / L"b", "second"));
    const HeldFolder folder = HeldFolder::open(scratch.path());
    ASSERT_TRUE(folder);

    FileError error = FileError::None;
    UniqueFile a = folder.openFile(L"a", DELETE, anySharing, FILE_OPEN, error);
    ASSERT_TRUE(a);
    EXPECT_EQ(folder.moveInto(a.get(), L"b", false), FileError::Exists);
    EXPECT_EQ(test::readFile(scratch / L"b"), "second");
    EXPECT_EQ(folder.moveInto(a.get(), L"c", false), FileError::None);
    EXPECT_EQ(folder.moveInto(a.get(), L"b", true), FileError::None);
    a.reset();
    EXPECT_EQ(test::readFile(scratch / L"b"), "first");
    EXPECT_FALSE(exists(scratch / L"a") || exists(scratch / L"c"));

    EXPECT_FALSE(folder.openFile(L"missing", DELETE, anySharing, FILE_OPEN, error));
    EXPECT_EQ(error, FileError::NotFound);
    EXPECT_FALSE(folder.openFile(L"b", GENERIC_WRITE, 0, FILE_CREATE, error));
    EXPECT_EQ(error, FileError::Exists);
}

// How the install stage tells a file that a program holds: opened for itself alone, with write
// access, it is refused as in use, whatever the other handle shares.
TEST(HeldFolder, TellsAFileThatAnotherHandleHoldsAsInUse) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(test::writeFile(scratch / L"page.htm", "page"));
    const HeldFolder folder = HeldFolder::open(scratch.path());
    ASSERT_TRUE(folder);
    for (const DWORD sharing : {DWORD(0), DWORD(FILE_SHARE_READ), DWORD(anySharing)}) {
        SCOPED_TRACE("held with sharing " + std::to_string(sharing));
        const UniqueFile other(
            ::CreateFileW((scratch / L"page.htm").c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(other);
        FileError error = FileError::None;
        EXPECT_FALSE(folder.openFile(L"page.htm", FILE_WRITE_DATA | DELETE, 0, FILE_OPEN, error));
        EXPECT_EQ(error, FileError::InUse);
    }
    FileError error = FileError::None;
    EXPECT_TRUE(folder.openFile(L"page.htm", FILE_WRITE_DATA | DELETE, 0, FILE_OPEN, error));
}

TEST(HeldFolder, CannotBeRenamedWhileHeld) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"installation").c_str(), nullptr));
    {
        const HeldFolder folder = HeldFolder::open(scratch / L"installation");
        ASSERT_TRUE(folder);
        EXPECT_FALSE(::MoveFileW((scratch / L"installation").c_str(), (scratch / L"moved").c_str()));
    }
    EXPECT_TRUE(::MoveFileW((scratch / L"installation").c_str(), (scratch / L"moved").c_str()));
}

// What the install stage refuses to change, as a held folder shows it: a link to a folder is a
// reparse point in the folder's listing (under Wine a Unix symbolic link, which a handle opened
// through it shows only as the folder it leads to), and a hard link has two names.
TEST(HeldFolder, ListsALinkAsAReparsePointAndCountsAFilesNames) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"real").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"folder").c_str(), nullptr));
    ASSERT_TRUE(test::writeFile(scratch / L"real\\sign", "x"));
    ASSERT_TRUE(test::writeFile(scratch / L"single", "one name"));
    ASSERT_TRUE(test::writeFile(scratch / L"shared", "two names"));
    ASSERT_TRUE(::CreateHardLinkW((scratch / L"real\\other name").c_str(), (scratch / L"shared").c_str(), nullptr));
    ASSERT_TRUE(e2e::pointLink(scratch / L"link", scratch / L"real", L"sign"));
    const HeldFolder folder = HeldFolder::open(scratch.path());
    ASSERT_TRUE(folder);

    std::vector<HeldFolder::Entry> entries;
    ASSERT_TRUE(folder.list(entries));
    std::map<std::wstring, DWORD> listed;
    for (const HeldFolder::Entry& entry : entries) listed[entry.name] = entry.attributes;
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_NE(listed[L"link"] & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    for (const wchar_t* name : {L"real", L"folder", L"single", L"shared"}) {
        EXPECT_EQ(listed[name] & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    }
    EXPECT_NE(listed[L"folder"] & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(folder.openSubfolder(L"link")) << "a link is never held as the installation's own folder";

    FileError error = FileError::None;
    const UniqueFile single = folder.openFile(L"single", FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, error);
    const UniqueFile shared = folder.openFile(L"shared", FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, error);
    ASSERT_TRUE(single && shared);
    EXPECT_EQ(soleFile(single.get()), FileError::None);
    EXPECT_EQ(soleFile(shared.get()), FileError::HardLink);
    // Asked of the handle at the moment: a name made after the open counts. (Wine removes a name
    // only once every handle to its file is closed, so a name gone cannot be shown here.)
    ASSERT_TRUE(::CreateHardLinkW((scratch / L"real\\new name").c_str(), (scratch / L"single").c_str(), nullptr));
    EXPECT_EQ(soleFile(single.get()), FileError::HardLink);
    const UniqueFile folderItself = folder.openFile(L"folder", FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, error);
    EXPECT_FALSE(folderItself);
    EXPECT_EQ(error, FileError::Folder) << "a folder is never opened as a file";
    EXPECT_TRUE(e2e::removeLink(scratch / L"link"));
}

// A file that openFile made and then refused goes again at once, also where the caller asked for
// no DELETE access; a file that was there before is never removed. The refusal comes from a link
// on the way to the name ("linked\\..."), which leads the file to another folder (under Wine a Unix
// symbolic link, on Windows a junction).
TEST(HeldFolder, RemovesAFileThatItMadeAndRefusedButNoOther) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"real").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"held").c_str(), nullptr));
    ASSERT_TRUE(test::writeFile(scratch / L"real\\sign", "there before"));
    ASSERT_TRUE(e2e::pointLink(scratch / L"held\\linked", scratch / L"real", L"sign"));
    const HeldFolder folder = HeldFolder::open(scratch / L"held");
    ASSERT_TRUE(folder);
    struct Case {
        const char* what;
        const wchar_t* name;
        ACCESS_MASK access;
        ULONG disposition;
    };
    const Case made[] = {
        {"created, without DELETE access", L"linked\\new", GENERIC_WRITE, FILE_CREATE},
        {"opened or created, with DELETE access", L"linked\\new", GENERIC_WRITE | DELETE, FILE_OPEN_IF},
    };
    for (const Case& item : made) {
        SCOPED_TRACE(item.what);
        FileError error = FileError::None;
        EXPECT_FALSE(folder.openFile(item.name, item.access, 0, item.disposition, error));
        EXPECT_EQ(error, FileError::Link);
        EXPECT_FALSE(exists(scratch / L"real\\new")) << "the refused file it made was left";
    }
    FileError error = FileError::None;
    EXPECT_FALSE(folder.openFile(L"linked\\sign", GENERIC_WRITE | DELETE, 0, FILE_OPEN_IF, error));
    EXPECT_EQ(error, FileError::Link);
    EXPECT_EQ(test::readFile(scratch / L"real\\sign"), "there before");
    EXPECT_TRUE(e2e::removeLink(scratch / L"held\\linked"));
}

// Files and folders whose paths pass MAX_PATH are taken where they are (GetFinalPathNameByHandleW
// gives no path for them under Wine), and a link among them is still refused.
TEST(HeldFolder, ChecksPlacesWhosePathsPassMaxPath) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"real").c_str(), nullptr));
    ASSERT_TRUE(test::writeFile(scratch / L"real\\sign", "elsewhere"));
    // A folder of 240 characters, made of folders of up to 60; its files' paths pass 260. The
    // long form of a path ("\\\\?\\") makes and reads them on Windows too.
    const std::wstring longForm = L"\\\\?\\";
    std::wstring deep = scratch.path();
    const std::wstring top = deep + L"deep";
    deep = top;
    while (deep.size() < 240) {
        const std::size_t room = 240 - deep.size() - 1;
        deep += L'\\' + std::wstring(room <= 60 ? room : std::min<std::size_t>(60, room - 2), L'd');
    }
    ASSERT_EQ(deep.size(), 240u);
    for (std::size_t cut = top.size(); cut != std::wstring::npos; cut = deep.find(L'\\', cut + 1)) {
        ASSERT_TRUE(::CreateDirectoryW((longForm + deep.substr(0, cut)).c_str(), nullptr));
    }
    ASSERT_TRUE(::CreateDirectoryW((longForm + deep).c_str(), nullptr));
    const std::wstring ui = deep + L"\\ui";
    ASSERT_TRUE(::CreateDirectoryW((longForm + ui).c_str(), nullptr));
    ASSERT_TRUE(test::writeFile(longForm + ui + L"\\SplashConfirm.htm", "page"));
    ASSERT_GT((ui + L"\\SplashConfirm.htm.kivnew").size(), 260u);
    ASSERT_TRUE(e2e::pointLink(ui + L"\\linked", scratch / L"real", L"sign"));
    const bool fileLinks = test::runningOnWine();
    if (fileLinks) {
        ASSERT_TRUE(e2e::pointLink(ui + L"\\linked.htm", scratch / L"real\\sign", L""));
    }

    {
        const HeldFolder folder = HeldFolder::open(deep);
        ASSERT_TRUE(folder);
        FileError error = FileError::None;
        const HeldFolder held = folder.openSubfolder(L"ui", error);
        ASSERT_TRUE(held) << "error " << int(error);
        EXPECT_TRUE(held.openFile(L"SplashConfirm.htm", FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, error));
        EXPECT_EQ(error, FileError::None);
        EXPECT_TRUE(held.openFile(L"SplashConfirm.htm.kivnew", GENERIC_WRITE, 0, FILE_CREATE, error));
        EXPECT_EQ(error, FileError::None);
        EXPECT_TRUE(exists(longForm + ui + L"\\SplashConfirm.htm.kivnew"));

        EXPECT_FALSE(held.openSubfolder(L"linked", error));
        EXPECT_EQ(error, FileError::Link);
        if (fileLinks) {
            EXPECT_FALSE(held.openFile(L"linked.htm", FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, error));
            EXPECT_EQ(error, FileError::Link);
        }
    }
    EXPECT_TRUE(e2e::removeLink(ui + L"\\linked"));
    if (fileLinks) {
        EXPECT_TRUE(e2e::removeLink(ui + L"\\linked.htm"));
    }
    // By the long form, which the scratch folder's own removal does not use.
    test::removeTree(longForm + top);
}

}  // namespace
}  // namespace kiv
