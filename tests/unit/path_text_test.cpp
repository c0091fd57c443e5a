#include "util/path_text.h"
#include "util/system_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

namespace kiv {
namespace {

struct EditCase {
    const wchar_t* input;
    const wchar_t* expected;
};

using EditFunction = void (*)(std::wstring&);

void expectEdits(EditFunction edit, std::initializer_list<EditCase> cases) {
    for (const EditCase& c : cases) {
        std::wstring text = c.input;
        edit(text);
        EXPECT_EQ(text, c.expected) << "input: [" << std::wstring(c.input).c_str() << "]";
    }
}

TEST(PathText, AppendSeparatorAddsOnlyAMissingBackslash) {
    expectEdits(appendSeparator, {
                                     {L"", L""},
                                     {L"C:\\Kiv", L"C:\\Kiv\\"},
                                     {L"C:\\Kiv\\", L"C:\\Kiv\\"},
                                     {L"C:/Kiv/", L"C:/Kiv/\\"},  // a forward slash is an ordinary character here
                                     {L"\\", L"\\"},
                                 });
}

TEST(PathText, StripSeparatorRemovesOneTrailingBackslash) {
    expectEdits(stripSeparator, {
                                    {L"", L""},
                                    {L"\\", L""},
                                    {L"C:\\", L"C:"},
                                    {L"C:\\Kiv\\", L"C:\\Kiv"},
                                    {L"C:\\Kiv\\\\", L"C:\\Kiv\\"},
                                    {L"C:\\Kiv", L"C:\\Kiv"},
                                    {L"C:/Kiv/", L"C:/Kiv/"},
                                });
}

TEST(PathText, AddQuotesQuotesEachEndThatLacksOne) {
    expectEdits(addQuotes, {
                               {L"", L""},
                               {L"\"", L"\""},
                               {L"C:\\Kiv\\kiv_lib.dll", L"\"C:\\Kiv\\kiv_lib.dll\""},
                               {L"C:\\Program Files\\Kiv", L"\"C:\\Program Files\\Kiv\""},
                               {L"\"C:\\Kiv", L"\"C:\\Kiv\""},
                               {L"C:\\Kiv\"", L"\"C:\\Kiv\""},
                               {L"\"C:\\Kiv\"", L"\"C:\\Kiv\""},
                               {L"a\"b", L"\"a\"b\""},  // inner quotes are not escaped
                               {L"C:\\Kiv\\", L"\"C:\\Kiv\\\""},
                           });
}

TEST(PathText, StripQuotesHandlesEachEndOnItsOwn) {
    expectEdits(stripQuotes, {
                                 {L"", L""},
                                 {L"\"", L""},
                                 {L"\"\"", L""},
                                 {L"\"C:\\Kiv\"", L"C:\\Kiv"},
                                 {L"\"C:\\Kiv", L"C:\\Kiv"},
                                 {L"C:\\Kiv\"", L"C:\\Kiv"},
                                 {L"C:\\Kiv", L"C:\\Kiv"},
                                 {L"\"a\"b\"", L"a\"b"},
                             });
}

TEST(PathText, QuotingTwiceIsQuotingOnceAndStripGivesTheTextBack) {
    for (const wchar_t* original : {L"x", L"C:\\Kiv", L"C:\\Program Files\\Kiv 1.0\\", L"a\"b", L" "}) {
        std::wstring once = original;
        addQuotes(once);
        std::wstring twice = once;
        addQuotes(twice);
        EXPECT_EQ(twice, once);
        stripQuotes(twice);
        EXPECT_EQ(twice, original);
    }
}

// What the user is shown of a resolved path, and what calls that do not look through the long-path
// prefix are given.
TEST(PathText, WithoutLongPathPrefixGivesThePlainPath) {
    expectEdits([](std::wstring& path) { path = withoutLongPathPrefix(path); },
                {
                    {L"\\\\?\\C:\\Kiv\\ui", L"C:\\Kiv\\ui"},
                    {L"\\\\?\\UNC\\server\\share\\Kiv", L"\\\\server\\share\\Kiv"},
                    {L"C:\\Kiv", L"C:\\Kiv"},
                    {L"\\\\server\\share", L"\\\\server\\share"},
                    {L"\\\\?", L"\\\\?"},
                });
}

TEST(PathText, SameTextIgnoringCaseComparesWholeTexts) {
    EXPECT_TRUE(sameTextIgnoringCase(L"C:\\Program Files\\KIV_LIB.DLL", L"c:\\program files\\kiv_lib.dll"));
    EXPECT_TRUE(sameTextIgnoringCase(L"", L""));
    EXPECT_FALSE(sameTextIgnoringCase(L"kiv_lib.dll", L"kiv_lib.dl"));
    EXPECT_FALSE(sameTextIgnoringCase(L"ui\\Info.htm", L"ui\\Info.html"));
    EXPECT_FALSE(sameTextIgnoringCase(L"a", L"b"));
}

TEST(PathText, FolderOfModulePath) {
    const std::wstring longFolder(254, L'd');  // "\" + 254 + "\" is 256 units: one too many
    const struct {
        std::wstring modulePath;
        std::wstring expected;
    } cases[] = {
        {L"C:\\updater.exe", L"C:\\"},
        {L"C:\\Program Files\\Kiv 1.0\\updater.exe", L"C:\\Program Files\\Kiv 1.0\\"},
        {L"C:/Kiv/updater.exe", L"C:/Kiv/"},
        {L"C:\\Kiv/sub\\updater.exe", L"C:\\Kiv/sub\\"},
        {L"\\\\server\\share\\Kiv\\updater.exe", L"\\\\server\\share\\Kiv\\"},
        {L"C:updater.exe", L"C:"},
        {L"updater.exe", L""},
        {L"C:\\" + longFolder.substr(1) + L"\\x.exe", L"C:\\" + longFolder.substr(1) + L"\\"},
        {L"C:\\" + longFolder + L"\\x.exe", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(folderOfModulePath(c.modulePath), c.expected) << c.modulePath.size();
}

TEST(PathText, ModuleFolderIsTheFolderOfTheRunningExecutable) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::wstring folder = moduleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_EQ(std::wstring(self).rfind(folder, 0), 0u);
    EXPECT_TRUE(isFolder(folder));
}

// Started from a folder whose path does not fit MAX_PATH (the test unit_tests_deep_path copies
// this program there), the system hands back the executable's path cut to the buffer; the cut
// text names some other folder and must not come back as the module folder.
TEST(PathText, ModuleFolderOfAnExecutableBeyondMaxPathIsEmpty) {
    wchar_t self[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) < MAX_PATH) {
        GTEST_SKIP() << "this copy of the program lies in a folder that fits MAX_PATH";
    }
    EXPECT_EQ(moduleFolder(), L"");
}

TEST(PathText, IsFileAndIsFolderTellObjectsApart) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(test::writeFile(scratch / L"file.txt", "x"));
    ASSERT_TRUE(test::writeFile(scratch / L"hidden.txt", ""));
    ::SetFileAttributesW((scratch / L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"sub").c_str(), nullptr));

    const struct {
        std::wstring path;
        bool file;
        bool folder;
    } cases[] = {
        {scratch / L"file.txt", true, false},
        {scratch / L"hidden.txt", true, false},
        {scratch / L"sub", false, true},
        {scratch / L"sub\\", false, true},
        {scratch / L"missing", false, false},
        {scratch / L"missing\\file.txt", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFile(c.path), c.file) << c.path.c_str();
        EXPECT_EQ(isFolder(c.path), c.folder) << c.path.c_str();
    }
}

// A drive letter that names no drive in this system, or an empty text when every letter does.
std::wstring unusedDriveLetter() {
    const DWORD drives = ::GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) return std::wstring(1, letter);
    }
    return std::wstring();
}

// What a TMP or TEMP may say, and what GetTempPathW makes of it. A drive that is not a fixed
// disk is one whose letter names no drive at all: Wine reports a letter that its registry marks
// as a network drive (as a mapped drive is on Windows) only once its server has started again
// (see docs/wine.md), which a unit test cannot wait for.
TEST(PathText, IsLocalFixedDiskPathTakesOnlyPlainPathsOnAFixedDrive) {
    ASSERT_EQ(::GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
    const std::wstring unused = unusedDriveLetter();
    ASSERT_FALSE(unused.empty());
    const struct {
        std::wstring path;
        bool local;
    } cases[] = {
        {L"C:\\", true},
        {L"c:\\Temp", true},
        {L"C:\\Users\\me\\AppData\\Local\\Temp\\", true},
        {L"C:\\Users\\\u0141ukasz\\Temp\\", true},
        {L"C:\\Windows\\Temp\\{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}", true},
        {L"C:\\a.b\\c d\\.e\\", true},
        {L"C:\\CONSOLE\\COM10\\LPT\\nul_\\", true},  // not a device's names
        // Not absolute on a drive, or not by a drive's letter.
        {L"", false},
        {L"C:", false},
        {L"C:Temp\\", false},
        {L"\\Temp\\", false},
        {L"Temp\\", false},
        {L"1:\\Temp\\", false},
        {L"\u00C4:\\Temp\\", false},
        {unused + L":\\Temp\\", false},
        // Shares and devices, and the long-path forms of a drive's path.
        {L"\\\\host\\share\\", false},
        {L"\\\\host\\share\\Temp\\", false},
        {L"\\\\.\\pipe\\x\\", false},
        {L"\\\\.\\C:\\Temp\\", false},
        {L"\\\\?\\C:\\Temp\\", false},
        {L"\\??\\C:\\Temp\\", false},
        {L"//host/share/", false},
        // A quoted TEMP, and the path that GetTempPathW resolves it to.
        {L"\"C:\\Users\\me\\Temp\"", false},
        {L"C:\\Users\\me\\\"C:\\Users\\me\\Temp\"\\", false},
        // Names that do not spell the folder the system takes.
        {L"C:\\Temp\\..\\Windows\\", false},
        {L"C:\\Temp\\..", false},
        {L"C:\\.\\Temp\\", false},
        {L"C:\\Temp\\.", false},
        {L"C:\\Temp/..\\Windows", false},
        {L"C:/Temp/", false},
        {L"C:\\\\", false},
        {L"C:\\Temp\\\\", false},
        {L"C:\\a\\\\b", false},
        {L"C:\\Temp.\\", false},
        {L"C:\\Temp \\", false},
        {L"C:\\Temp\\x:stream", false},
        {L"C:\\Te?mp\\", false},
        {L"C:\\Temp*", false},
        {L"C:\\a<b\\", false},
        {L"C:\\a|b\\", false},
        {L"C:\\a\tb\\", false},
        // Devices by their names, wherever they stand.
        {L"C:\\NUL\\", false},
        {L"C:\\Temp\\con", false},
        {L"C:\\Temp\\com1.txt\\", false},
        {L"C:\\lpt9 .x\\", false},
        {L"C:\\Temp\\CONOUT$\\", false},
        {L"C:\\COM\u00B9\\", false},
        {L"C:\\aux\\Temp\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLocalFixedDiskPath(c.path), c.local) << c.path.c_str();
}

// GetTempPathW takes the folder from the TMP variable of the process, so the test can give it
// one that fits and one that does not.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t saved[32768];
        const DWORD length = ::GetEnvironmentVariableW(L"TMP", saved, 32768);
        hadTmp_ = length > 0;
        if (hadTmp_) savedTmp_ = saved;
    }
    void TearDown() override { ::SetEnvironmentVariableW(L"TMP", hadTmp_ ? savedTmp_.c_str() : nullptr); }

private:
    bool hadTmp_ = false;
    std::wstring savedTmp_;
};

TEST_F(TempFolderTest, GivesTheSystemsFolderOrNothingWhenItDoesNotFit) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", scratch.path().c_str()));
    EXPECT_EQ(tempFolder(), scratch.path());

    // 260 units and the NUL no longer fit the buffer. (Windows still reports a folder of 259
    // units; Wine refuses anything above 258 units itself, so that boundary is not tested here.)
    for (std::size_t length : {200u, 260u, 261u, 400u}) {
        const std::wstring tmp = L"C:\\" + std::wstring(length - 4, L't') + L"\\";
        ASSERT_EQ(tmp.size(), length);
        ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", tmp.c_str()));
        EXPECT_EQ(tempFolder(), length < MAX_PATH ? tmp : std::wstring()) << length;
    }
}

}  // namespace
}  // namespace kiv
