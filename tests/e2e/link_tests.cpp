// An installation that its user can write (a copy of release 1.0 in the user's own folder, with
// the updater copied beside it, as the not-found notice suggests) holding links that would lead
// the elevated updater's writes into another installation or another program's files. Each case
// is judged by the bytes of the installation and of every place a link leads to: the update is
// refused before anything changes, or it changes only the installation itself.
//
// Under Wine a junction is a Unix symbolic link to a folder, which Wine lists as a reparse point;
// a hard link is made by CreateHardLinkW, as on Windows. The updater runs from its copy in the
// installation (or reached through the link), so the tests need neither the registry nor the
// default folder and run beside others, in a work folder of their own.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_link.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/e2e/install_runs.h"

namespace kiv::e2e {

namespace {

std::wstring work() { return environment().work; }
// The user's own copy, where the updater was copied.
std::wstring userCopy() { return work() + L"\\Downloads\\Kiv"; }
// The installation that the links lead to, and another program's settings.
std::wstring otherInstallation() { return work() + L"\\Program Files\\Kiv 1.0"; }
std::wstring otherProgram() { return work() + L"\\Program Files\\Other"; }
std::wstring temp() { return work() + L"\\Temp"; }

class LinkedInstallation : public ::testing::Test {
public:
    // Replaces `path` (a folder) with a link to `target`.
    void replaceByLink(const std::wstring& path, const std::wstring& target) {
        ASSERT_TRUE(removeTree(path));
        links_.push_back(path);
        ASSERT_TRUE(pointLink(path, target, L"")) << show(path);
    }

    // Puts a link to the file `target` at `path` (under Wine only: see folder_link.h).
    void linkFile(const std::wstring& path, const std::wstring& target) {
        links_.push_back(path);
        ASSERT_TRUE(pointLink(path, target, L"")) << show(path);
    }

protected:
    void SetUp() override {
        answerByMessages();
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty() || paths.pausedToolUpdater.empty() || paths.release10.empty() ||
                     paths.release11.empty() || paths.work.empty())
            << "KIV_E2E_* is not set";
        ASSERT_TRUE(removeTree(work()));
        ASSERT_TRUE(makeFolders(temp()));
        ASSERT_TRUE(copyTree(paths.release10, userCopy()));
        ASSERT_TRUE(copyTree(paths.release10, otherInstallation()));
        ASSERT_TRUE(makeFolders(otherProgram()));
        ASSERT_TRUE(writeFile(otherProgram() + L"\\settings.ini", "[Other]\r\nkeep=this\r\n"));
    }
    void TearDown() override {
        for (const std::wstring& link : links_) EXPECT_TRUE(removeLink(link));
        EXPECT_TRUE(removeTree(work()));
    }

    // Everything the links may lead to, before the run.
    void noteOtherFiles() {
        otherInstallation_ = readTree(otherInstallation());
        otherProgram_ = readTree(otherProgram());
    }
    void expectOtherFilesUntouched() {
        expectTree(otherInstallation_, otherInstallation(), "the other installation as it was");
        expectTree(otherProgram_, otherProgram(), "the other program's files as they were");
        const std::vector<std::wstring> ours = pendingRenamesUnder(work());
        EXPECT_TRUE(ours.empty()) << "something was left to the restart: " << show(ours);
    }

    // A run of the updater copy at `folder` that ends at the refusal of `item`.
    void expectRefusal(const std::wstring& folder, const std::wstring& itemAndWhatItIs) {
        const std::wstring program = folder + L"\\updater.exe";
        std::unique_ptr<ProgramRun> run = startUpdater(program, temp());
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, linkRefusedText(folder, itemAndWhatItIs), nullptr, Answer::Cancel));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0xFFFFFFFFu));
    }

    std::vector<std::wstring> links_;
    TreeContents otherInstallation_, otherProgram_;
};

bool copyUpdaterTo(const std::wstring& folder, const std::wstring& program) {
    return ::CopyFileW(program.c_str(), (folder + L"\\updater.exe").c_str(), FALSE) != 0;
}

struct RefusedCase {
    const char* name;
    // Puts the link in place in the user's copy.
    std::function<void(LinkedInstallation&)> link;
    const wchar_t* refused;  // the notice's "ITEM is ..."
};

class RefusedLink : public LinkedInstallation, public ::testing::WithParamInterface<RefusedCase> {};

// Refused before anything changes: the installation, the place the link leads to, the temporary
// folder and the restart's list are all as they were.
TEST_P(RefusedLink, IsRefusedBeforeAnythingChanges) {
    ASSERT_TRUE(copyUpdaterTo(userCopy(), environment().updater));
    ASSERT_NO_FATAL_FAILURE(GetParam().link(*this));
    noteOtherFiles();
    const TreeContents before = readTree(userCopy());
    ASSERT_NO_FATAL_FAILURE(expectRefusal(userCopy(), GetParam().refused));
    expectTree(before, userCopy(), "as it was");
    expectOtherFilesUntouched();
    EXPECT_TRUE(readTree(temp()).empty()) << "the refused run made a workspace";
}

const RefusedCase refusedCases[] = {
    // ui leads to the other installation's pages: the update would write 1.1 pages there, and a
    // put-back would write or delete its files. (Release 1.1 adds ui\Info.htm, which the user's
    // copy may lack: a put-back would then delete the other installation's.)
    {"UiFolderIsALink",
     [](LinkedInstallation& test) {
         ASSERT_NO_FATAL_FAILURE(test.replaceByLink(userCopy() + L"\\ui", otherInstallation() + L"\\ui"));
     },
     L"ui is a link"},
    // ui\Terms.htm is also another program's settings: a write into it would change them.
    {"PageFileIsAHardLink",
     [](LinkedInstallation&) {
         const std::wstring page = userCopy() + L"\\ui\\Terms.htm";
         ASSERT_TRUE(::DeleteFileW(page.c_str()));
         ASSERT_TRUE(::CreateHardLinkW(page.c_str(), (otherProgram() + L"\\settings.ini").c_str(), nullptr));
     },
     L"ui\\Terms.htm is a hard link"},
    // A folder where a page belongs, which nothing could replace now and which a removal left to
    // the restart would reach by a path that its user may repoint by then.
    {"PageFileIsAFolder",
     [](LinkedInstallation&) {
         const std::wstring page = userCopy() + L"\\ui\\kiv.css";
         ASSERT_TRUE(::DeleteFileW(page.c_str()));
         ASSERT_TRUE(makeFolders(page));
         ASSERT_TRUE(writeFile(page + L"\\inside", "x"));
     },
     L"ui\\kiv.css is a folder, not a file"},
    // A file where ui belongs: no page can be put in it, and it is no link either.
    {"UiIsAFile",
     [](LinkedInstallation&) {
         ASSERT_TRUE(removeTree(userCopy() + L"\\ui"));
         ASSERT_TRUE(writeFile(userCopy() + L"\\ui", "not a folder"));
     },
     L"ui is a file, not a folder"},
    // ui\Splash.htm leads to the other installation's page: replacing it would move or delete
    // that page. Wine lists a Unix symbolic link to a file as the file itself, with no reparse
    // point (Windows lists a link as one): the updater finds it by the path that the system
    // resolves for the file it opens, which is not the page's place in ui.
    {"PageFileIsALinkToAFile",
     [](LinkedInstallation& test) {
         const std::wstring page = userCopy() + L"\\ui\\Splash.htm";
         ASSERT_TRUE(::DeleteFileW(page.c_str()));
         ASSERT_NO_FATAL_FAILURE(test.linkFile(page, otherInstallation() + L"\\ui\\Splash.htm"));
     },
     L"ui\\Splash.htm is a link"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLink, ::testing::ValuesIn(refusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// An installation folder whose files' paths pass MAX_PATH, up to the longest that the updater can
// be started from (its own path stays below MAX_PATH). Under Wine (8 and 10) the system gives
// no resolved path for such a file, which once made the update take them all for links.
struct LongFolderCase {
    const char* name;
    std::size_t length;  // of the folder's path, without a trailing backslash
};

class LongFolder : public LinkedInstallation, public ::testing::WithParamInterface<LongFolderCase> {};

// A folder in the work folder of exactly `length` characters, made of folders of up to 60.
std::wstring folderOfLength(std::size_t length) {
    std::wstring folder = work() + L"\\Downloads\\Kiv";
    while (folder.size() < length) {
        const std::size_t room = length - folder.size() - 1;
        folder += L'\\' + std::wstring(room <= 60 ? room : std::min<std::size_t>(60, room - 2), L'k');
    }
    return folder;
}

// The update completes there with exactly release 1.1 and nothing of its own left, and the next
// run finds it updated.
TEST_P(LongFolder, IsUpdatedThereAndThenFoundUpdated) {
    const Environment& paths = environment();
    const std::wstring folder = folderOfLength(GetParam().length);
    ASSERT_EQ(folder.size(), GetParam().length);
    // Made and read by the long form of its path, as Windows needs for paths past MAX_PATH.
    const std::wstring longForm = L"\\\\?\\" + folder;
    ASSERT_TRUE(copyTree(paths.release10, longForm));
    ASSERT_TRUE(copyUpdaterTo(longForm, paths.updater));
    const std::wstring program = folder + L"\\updater.exe";
    RunExpectation expected;
    expected.folder = folder;
    expected.temp = temp();
    ASSERT_NO_FATAL_FAILURE(runInstall(program, expected));
    TreeContents updated = readTree(paths.release11);
    updated[L"updater.exe"] = readFile(paths.updater);
    expectTree(updated, longForm, "release 1.1, and nothing of the update");
    ASSERT_NO_FATAL_FAILURE(runFindsUpdated(program, folder, temp()));
    expectTree(updated, longForm, "as the update left it");
    EXPECT_TRUE(removeTree(longForm));
}

const LongFolderCase longFolderCases[] = {
    // The new names of the pages reach 260 characters ("ui\\SplashConfirm.htm.kivnew").
    {"NewPageNamesReachMaxPath", 232},
    // Every file's path passes 260, the new libraries' too.
    {"EveryFilePassesMaxPath", 245},
    {"LongestThatTheUpdaterStartsFrom", 247},
};

INSTANTIATE_TEST_SUITE_P(Cases, LongFolder, ::testing::ValuesIn(longFolderCases),
                         [](const ::testing::TestParamInfo<LongFolderCase>& info) { return info.param.name; });

// The installation's folder itself reached through a link (the updater started by a path through
// it): refused, and the folder it leads to is as it was.
TEST_F(LinkedInstallation, AFolderThatIsALinkIsRefused) {
    ASSERT_TRUE(copyUpdaterTo(otherInstallation(), environment().updater));
    const std::wstring link = work() + L"\\Downloads\\Kiv link";
    links_.push_back(link);
    ASSERT_TRUE(pointLink(link, otherInstallation(), L"updater.exe"));
    noteOtherFiles();
    ASSERT_NO_FATAL_FAILURE(expectRefusal(link, L"the folder is a link"));
    expectOtherFilesUntouched();
}

// The user repoints ui while the update runs (at the delta tool's first start, once the state
// check is over): the held folder cannot be renamed, so ui stays the installation's own, and the
// update completes there.
TEST_F(LinkedInstallation, UiCannotBeRepointedWhileTheUpdateRuns) {
    const Environment& paths = environment();
    ASSERT_TRUE(copyUpdaterTo(userCopy(), paths.pausedToolUpdater));
    noteOtherFiles();
    std::unique_ptr<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(runPausedUpdate(
        userCopy() + L"\\updater.exe", userCopy(), temp(),
        [](int start) {
            if (start != 1) return;
            const std::wstring ui = userCopy() + L"\\ui";
            EXPECT_FALSE(::MoveFileW(ui.c_str(), (ui + L" moved").c_str())) << "ui could be renamed";
            EXPECT_FALSE(::RemoveDirectoryW(ui.c_str()));
        },
        run));
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, completedText, nullptr, Answer::Cancel));
    ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0));
    TreeContents updated = readTree(paths.release11);
    updated[L"updater.exe"] = readFile(paths.pausedToolUpdater);
    expectTree(updated, userCopy(), "release 1.1");
    expectOtherFilesUntouched();
}

// The user puts a link in a page's place while the update runs (at the delta tool's first start,
// once the check for links is over): the install stage opens every file relative to the held
// folder and takes none that the system resolves elsewhere, so it fails with the copy message
// that names the page, and the page that the link leads to is as it was.
TEST_F(LinkedInstallation, APageLinkedWhileTheUpdateRunsIsNotFollowed) {
    const Environment& paths = environment();
    ASSERT_TRUE(copyUpdaterTo(userCopy(), paths.pausedToolUpdater));
    noteOtherFiles();
    // The link leads to a page of the same bytes: the user's copy reads as before it.
    const TreeContents before = readTree(userCopy());
    const std::wstring page = userCopy() + L"\\ui\\Splash.htm";
    std::unique_ptr<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(runPausedUpdate(
        userCopy() + L"\\updater.exe", userCopy(), temp(),
        [&](int start) {
            if (start != 1) return;
            ASSERT_TRUE(::DeleteFileW(page.c_str()));
            ASSERT_NO_FATAL_FAILURE(linkFile(page, otherInstallation() + L"\\ui\\Splash.htm"));
        },
        run));
    ASSERT_NO_FATAL_FAILURE(
        expectErrorBox(*run, failureBox(L"Unable to copy files, please make sure Kiv is not running.", page,
                                        L"It is a link, which the update does not follow.")));
    expectTree(before, userCopy(), "as it was");
    expectOtherFilesUntouched();
}

}  // namespace

}  // namespace kiv::e2e
