// What the next run finds in an installation that its user can write (a copy of release 1.0 in
// the user's own folder, with the updater copied beside it): journals, committed marks and the
// transaction's names written by the user, or left by a run whose journal is lost, and files
// with attributes. Whatever it reads there is data, never an instruction: another installation
// and every folder that a journal names stay byte for byte as they were, unless the folder is
// provably an updater's workspace; the user's copy ends exactly at release 1.1, with nothing of
// the transaction left, or the run refuses before anything changes.
//
// The updater runs from its copy in the installation, so the tests need neither the registry nor
// the default folder and run beside others, in a work folder of their own.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "payload_table.h"
#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/e2e/install_runs.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

std::wstring work() { return environment().work; }
std::wstring userCopy() { return work() + L"\\Downloads\\Kiv"; }
std::wstring otherInstallation() { return work() + L"\\Program Files\\Kiv 1.0"; }
std::wstring temp() { return work() + L"\\Temp"; }
// A folder outside both temporary folders, named and filled as a workspace is.
std::wstring elsewhere() { return work() + L"\\Elsewhere\\{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}"; }
// A folder in the user's temporary folder, named and filled as a workspace is, that the user made:
// it lacks the workspace's descriptor. (Wine keeps no descriptor at all, so there every folder is
// such a folder.)
std::wstring userMadeInTemp() { return temp() + L"\\{1c2d3e4f-5061-7283-94a5-b6c7d8e9f0a1}"; }

// A folder's identity as the journal gives it: its volume's serial and its file index.
std::wstring identityOf(const std::wstring& folder) {
    const UniqueFile handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &information)) return std::wstring();
    wchar_t text[32] = {};
    ::swprintf(text, 32, L"%08lx-%08lx%08lx", information.dwVolumeSerialNumber, information.nFileIndexHigh,
               information.nFileIndexLow);
    return text;
}

// A journal's bytes as a run writes them: UTF-16 text, "PATH\nIDENTITY".
std::string journalBytes(const std::wstring& text) {
    std::string bytes(text.size() * sizeof(wchar_t), '\0');
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}
std::string journalNaming(const std::wstring& folder) { return journalBytes(folder + L"\n" + identityOf(folder)); }

// The files a run writes into its workspace, so that a folder that a journal names looks like one.
void fillLikeAWorkspace(const std::wstring& folder) {
    ASSERT_TRUE(makeFolders(folder));
    for (const wchar_t* name : {L"xdelta3.exe", L"kiv_lib.diff", L"kiv_lib.dll", L"TuvoLib.dll"}) {
        ASSERT_TRUE(writeFile(folder + L"\\" + name, "not the updater's"));
    }
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

bool setAttributesOf(const std::wstring& path, DWORD attributes) {
    return ::SetFileAttributesW(path.c_str(), attributes) != 0;
}

// The attributes that matter to the user, of each file given, relative to `folder`.
std::vector<DWORD> attributesOf(const std::wstring& folder, const std::vector<std::wstring>& files) {
    std::vector<DWORD> all;
    for (const std::wstring& file : files) {
        all.push_back(::GetFileAttributesW((folder + L"\\" + file).c_str()) &
                      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    }
    return all;
}

enum class End {
    Updated,    // the update completes: the user's copy is exactly release 1.1
    StrayKept,  // refused before the confirm question, nothing changed
};

struct LeftCase {
    const char* name;
    // Puts in the user's copy (and anywhere else) what the run is to find.
    std::function<void()> leave;
    End end;
    // The folders that must stay byte for byte as they were.
    std::vector<std::wstring> untouched;
    // Files of the user's copy whose attributes must be what they were.
    std::vector<std::wstring> keepAttributes;
    // Checked at the confirm question, once the run has finished what it found.
    std::function<void()> atConfirm = {};
};

void PrintTo(const LeftCase& left, std::ostream* out) { *out << left.name; }

// The user's copy of release 1.0 with the updater beside it, and another installation.
class UserCopy : public ::testing::Test {
protected:
    void SetUp() override {
        answerByMessages();
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty() || paths.release10.empty() || paths.release11.empty() || paths.work.empty())
            << "KIV_E2E_* is not set";
        ASSERT_TRUE(removeTree(work()));
        ASSERT_TRUE(makeFolders(temp()));
        ASSERT_TRUE(copyTree(paths.release10, userCopy()));
        ASSERT_TRUE(copyTree(paths.release10, otherInstallation()));
        ASSERT_TRUE(::CopyFileW(paths.updater.c_str(), (userCopy() + L"\\updater.exe").c_str(), FALSE));
    }
    void TearDown() override { EXPECT_TRUE(removeTree(work())); }
};

class LeftInTheInstallation : public UserCopy, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftInTheInstallation, ChangesNothingElseAndEndsAtOneRelease) {
    const LeftCase& left = GetParam();
    ASSERT_NO_FATAL_FAILURE(left.leave());
    std::vector<TreeContents> untouched;
    for (const std::wstring& folder : left.untouched) untouched.push_back(readTree(folder));
    const std::vector<DWORD> attributes = attributesOf(userCopy(), left.keepAttributes);
    const TreeContents before = readTree(userCopy());

    const std::wstring updater = userCopy() + L"\\updater.exe";
    if (left.end == End::Updated) {
        ASSERT_NO_FATAL_FAILURE(runInstall(updater, {userCopy(), false, L"", temp(), {}, left.atConfirm}));
        TreeContents release11 = readTree(environment().release11);
        release11[L"updater.exe"] = readFile(environment().updater);
        expectTree(release11, userCopy(), "release 1.1, with nothing of the transaction left");
        EXPECT_EQ(attributesOf(userCopy(), left.keepAttributes), attributes) << "the files' attributes changed";
        ASSERT_NO_FATAL_FAILURE(runFindsUpdated(updater, userCopy(), temp()));
    } else {
        std::unique_ptr<ProgramRun> run = startUpdater(updater, temp());
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(
            expectPrompt(*run, strayKeptText(userCopy(), L"kiv_lib.dll.kivold"), nullptr, Answer::Cancel));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0xFFFFFFFFu));
        expectTree(before, userCopy(), "the user's copy as it was");
    }
    for (std::size_t n = 0; n < untouched.size(); ++n) {
        expectTree(untouched[n], left.untouched[n], "a folder that a journal named, as it was");
    }
    // Only what the test made is in the user's temporary folder.
    for (const std::wstring& name : topLevelNames(temp())) {
        EXPECT_EQ(show(temp() + L"\\" + name), show(userMadeInTemp() + L"\\")) << "a workspace is left";
    }
}

void writeInUserCopy(const std::wstring& name, const std::string& bytes) {
    ASSERT_TRUE(writeFile(userCopy() + L"\\" + name, bytes));
}

void keepAside(const std::wstring& name) {
    ASSERT_TRUE(::MoveFileW((userCopy() + L"\\" + name).c_str(), (userCopy() + L"\\" + name + L".kivold").c_str()))
        << show(name);
}

// At the confirm question: the file `name` of the user's copy holds `bytes`, and no kept name is
// left beside it.
std::function<void()> holdsAtConfirm(const std::wstring& name, const std::string& bytes) {
    return [name, bytes] {
        EXPECT_TRUE(readFile(userCopy() + L"\\" + name) == bytes) << show(name) << " is not the only copy put back";
        EXPECT_EQ(::GetFileAttributesW((userCopy() + L"\\" + name + L".kivold").c_str()), INVALID_FILE_ATTRIBUTES)
            << show(name) << ".kivold is left";
    };
}

const std::string usersOwnPage = "<html>the user's own terms</html>";

std::vector<LeftCase> leftCases() {
    const std::wstring other = otherInstallation();
    return {
        // The attack: a journal that names another installation (with its true identity, which
        // any user can read) as the interrupted run's workspace, whose files that run would remove.
        {"JournalNamingAnotherInstallation",
         [] { writeInUserCopy(L"kiv_update.journal", journalNaming(otherInstallation())); },
         End::Updated,
         {other},
         {}},
        {"CommittedMarkNamingAnotherInstallationsUi",
         [] { writeInUserCopy(L"kiv_update.committed", journalNaming(otherInstallation() + L"\\ui")); },
         End::Updated,
         {other},
         {}},
        // A share is never opened for a journal, nor a device.
        {"JournalNamingAShare",
         [] {
             writeInUserCopy(
                 L"kiv_update.journal",
                 journalBytes(L"\\\\127.0.0.1\\c$\\{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}\n00000000-0000000000000000"));
         },
         End::Updated,
         {},
         {}},
        {"JournalNamingADevice",
         [] {
             writeInUserCopy(
                 L"kiv_update.journal",
                 journalBytes(L"\\\\.\\C:\\{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}\n00000000-0000000000000000"));
         },
         End::Updated,
         {},
         {}},
        // Named and filled as a workspace, but outside both temporary folders.
        {"JournalNamingAGuidFolderElsewhere",
         [] {
             ASSERT_NO_FATAL_FAILURE(fillLikeAWorkspace(elsewhere()));
             writeInUserCopy(L"kiv_update.journal", journalNaming(elsewhere()));
         },
         End::Updated,
         {work() + L"\\Elsewhere"},
         {}},
        // In the user's temporary folder, but made by the user: without the workspace's descriptor.
        {"JournalNamingAUserMadeGuidFolderInTemp",
         [] {
             ASSERT_NO_FATAL_FAILURE(fillLikeAWorkspace(userMadeInTemp()));
             writeInUserCopy(L"kiv_update.journal", journalNaming(userMadeInTemp()));
         },
         End::Updated,
         {userMadeInTemp()},
         {}},
        // Journals that no run writes name no workspace; the installation's own recovery runs.
        {"EmptyJournal", [] { writeInUserCopy(L"kiv_update.journal", ""); }, End::Updated, {}, {}},
        {"TruncatedJournal",
         [] { writeInUserCopy(L"kiv_update.journal", journalBytes(otherInstallation()).substr(0, 21)); },
         End::Updated,
         {other},
         {}},
        {"OverlongJournal",
         [] { writeInUserCopy(L"kiv_update.journal", journalNaming(otherInstallation()) + std::string(80000, 'x')); },
         End::Updated,
         {other},
         {}},
        {"BinaryJournal", [] { writeInUserCopy(L"kiv_update.committed", randomBytes(4096, 7)); }, End::Updated, {}, {}},
        // A run's own names without a journal (a journal lost): tidied, and the update goes on.
        {"StrayNewAndAddedNames",
         [] {
             writeInUserCopy(L"TuvoLib.dll.kivnew", "half a library");
             writeInUserCopy(L"kiv_lib.dll.kivnew", "");
             writeInUserCopy(L"ui\\Info.htm.kivadded", "");
             writeInUserCopy(L"ui\\kiv.css.kivnew", randomBytes(1000, 3));
         },
         End::Updated,
         {},
         {}},
        // A kept file where its target is missing goes back where it belongs.
        {"StrayKeptNameWithoutItsTarget",
         [] {
             ASSERT_TRUE(::MoveFileW((userCopy() + L"\\ui\\Terms.htm").c_str(),
                                     (userCopy() + L"\\ui\\Terms.htm.kivold").c_str()));
         },
         End::Updated,
         {},
         {}},
        // A kept file whose target is missing is the only copy of that file, whatever else the run
        // finds: it goes back before the prompts, also under a committed mark, and also where it
        // is the main library, which alone makes the folder an installation.
        {"KeptMainLibraryAloneWithoutAJournal",
         [] { ASSERT_NO_FATAL_FAILURE(keepAside(L"kiv_lib.dll")); },
         End::Updated,
         {},
         {},
         holdsAtConfirm(L"kiv_lib.dll", readFile(environment().release10 + L"\\kiv_lib.dll"))},
        {"CommittedMarkBesideAKeptMainLibraryWithoutItsTarget",
         [] {
             writeInUserCopy(L"kiv_update.committed", "");
             ASSERT_NO_FATAL_FAILURE(keepAside(L"kiv_lib.dll"));
         },
         End::Updated,
         {},
         {},
         holdsAtConfirm(L"kiv_lib.dll", readFile(environment().release10 + L"\\kiv_lib.dll"))},
        {"CommittedMarkBesideAKeptPageWithoutItsTarget",
         [] {
             writeInUserCopy(L"kiv_update.committed", "");
             writeInUserCopy(L"ui\\Terms.htm", usersOwnPage);
             ASSERT_NO_FATAL_FAILURE(keepAside(L"ui\\Terms.htm"));
         },
         End::Updated,
         {},
         {},
         holdsAtConfirm(L"ui\\Terms.htm", usersOwnPage)},
        // A kept file beside its target may be the only copy of something the user needs: neither
        // removed nor replaced, and the update refused before anything changes.
        {"StrayKeptNameBesideItsTarget",
         [] { writeInUserCopy(L"kiv_lib.dll.kivold", "the user's own"); },
         End::StrayKept,
         {},
         {}},
        // Attributes stop nothing and are kept.
        {"ReadOnlyHiddenAndSystemFiles",
         [] {
             for (const wchar_t* page : {L"ui\\Terms.htm", L"ui\\Splash.htm"}) {
                 ASSERT_TRUE(setAttributesOf(userCopy() + L"\\" + page,
                                             FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
             }
             ASSERT_TRUE(setAttributesOf(userCopy() + L"\\ui\\kiv.css", FILE_ATTRIBUTE_HIDDEN));
             ASSERT_TRUE(setAttributesOf(userCopy() + L"\\TuvoLib.dll", FILE_ATTRIBUTE_READONLY));
             ASSERT_TRUE(
                 setAttributesOf(userCopy() + L"\\kiv_lib.dll", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
         },
         End::Updated,
         {},
         {L"ui\\Terms.htm", L"ui\\Splash.htm", L"ui\\kiv.css", L"TuvoLib.dll", L"kiv_lib.dll"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftInTheInstallation, ::testing::ValuesIn(leftCases()),
                         [](const ::testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// What the user changes in the copy while a run is under way, after every check before the
// confirm question: the run changes only what it made or checked, through the handle it checked,
// and leaves nothing for Windows to do at its restart.

const std::wstring copyFailed = L"Unable to copy files, please make sure Kiv is not running.";
const std::wstring hardLinkReason = L"It is a hard link: a change to it would change another file too.";

// A read-only file outside the copy, which a hard link in the copy will reach.
std::wstring outsideFile() { return work() + L"\\Elsewhere\\system.ini"; }
const std::string outsideBytes = "[the system's own file]";
constexpr DWORD outsideAttributes = FILE_ATTRIBUTE_READONLY;

class ChangedDuringTheRun : public UserCopy {
protected:
    void SetUp() override {
        UserCopy::SetUp();
        ASSERT_FALSE(environment().stepsUpdater.empty()) << "KIV_E2E_STEPS_UPDATER is not set";
        ASSERT_TRUE(::CopyFileW(environment().stepsUpdater.c_str(), updater().c_str(), FALSE));
    }

    static std::wstring updater() { return userCopy() + L"\\updater.exe"; }

    // Release 1.1 with the updater that the tests run, exactly, and nothing of the transaction.
    static void expectUpdated() {
        TreeContents release11 = readTree(environment().release11);
        release11[L"updater.exe"] = readFile(updater());
        expectTree(release11, userCopy(), "release 1.1, with nothing of the transaction left");
    }

    static void makeOutsideFile() {
        ASSERT_TRUE(makeFolders(work() + L"\\Elsewhere"));
        ASSERT_TRUE(writeFile(outsideFile(), outsideBytes));
        ASSERT_TRUE(::SetFileAttributesW(outsideFile().c_str(), outsideAttributes));
    }

    static void expectOutsideFileAsItWas() {
        EXPECT_EQ(readFile(outsideFile()), outsideBytes);
        EXPECT_EQ(::GetFileAttributesW(outsideFile().c_str()) &
                      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  outsideAttributes)
            << "the attributes of a file outside the copy changed";
    }
};

// A folder made under the main library's kept name the moment the journal appears (as a user's
// thread that waits for it would): the switch refuses it, naming it, and the undo neither takes it
// for the file it kept nor renames the real library away. Nothing is left to the restart. Once the
// folder is gone, the next run updates.
TEST_F(ChangedDuringTheRun, AFolderUnderAKeptNameIsNeverTakenForTheKeptFile) {
    const TreeContents before = readTree(userCopy());
    ASSERT_NO_FATAL_FAILURE(installWaitingAtStep(
        updater(), userCopy(), temp(), L"wait|journal|",
        [] { ASSERT_TRUE(::CreateDirectoryW((userCopy() + L"\\kiv_lib.dll.kivold").c_str(), nullptr)); },
        failureBox(copyFailed, userCopy() + L"\\kiv_lib.dll.kivold", systemText(ERROR_ALREADY_EXISTS))));
    TreeContents withFolder = before;
    withFolder[L"kiv_lib.dll.kivold\\"] = std::string();
    expectTree(withFolder, userCopy(), "the copy as it was, with the folder");
    EXPECT_TRUE(pendingRenamesUnder(work()).empty()) << "left to the restart: " << show(pendingRenamesUnder(work()));

    ASSERT_TRUE(::RemoveDirectoryW((userCopy() + L"\\kiv_lib.dll.kivold").c_str()));
    ASSERT_NO_FATAL_FAILURE(runInstall(updater(), {userCopy(), false, L"", temp(), {}}));
    expectUpdated();
}

// ui\Terms.htm replaced, while the confirm question is shown, by a hard link to a read-only file
// outside the copy; and the same with a journal and a new file of the page's planted beside it,
// which the run's recovery at "Install" meets first. Neither the hold nor the undo changes that
// file's bytes or attributes: the run refuses it with the box.
struct SwapCase {
    const char* name;
    bool plantedNewFile;
};

void PrintTo(const SwapCase& swap, std::ostream* out) { *out << swap.name; }

class HardLinkSwappedIn : public ChangedDuringTheRun, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(HardLinkSwappedIn, AtTheConfirmQuestionChangesNothingOutsideTheCopy) {
    ASSERT_NO_FATAL_FAILURE(makeOutsideFile());
    const std::wstring page = userCopy() + L"\\ui\\Terms.htm";
    const bool planted = GetParam().plantedNewFile;
    const auto swap = [&] {
        ASSERT_TRUE(::DeleteFileW(page.c_str()));
        ASSERT_TRUE(::CreateHardLinkW(page.c_str(), outsideFile().c_str(), nullptr));
        if (!planted) return;
        writeInUserCopy(L"kiv_update.journal", "");
        writeInUserCopy(L"ui\\Terms.htm.kivnew", "planted");
        ASSERT_TRUE(setAttributesOf(page + L".kivnew", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    };
    ASSERT_NO_FATAL_FAILURE(
        runInstall(updater(), {userCopy(), false, failureBox(copyFailed, page, hardLinkReason), temp(), {}, swap}));
    expectOutsideFileAsItWas();
    EXPECT_TRUE(pendingRenamesUnder(work()).empty()) << "left to the restart: " << show(pendingRenamesUnder(work()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HardLinkSwappedIn,
                         ::testing::Values(SwapCase{"Alone", false}, SwapCase{"BesideAPlantedJournalAndNewFile", true}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// A folder of the copy that cannot be listed (the test build refuses the listing, as the system
// could) is not known to hold no link: the run stops before the confirm question, naming it and
// the system's reason, and changes nothing.
TEST_F(ChangedDuringTheRun, AFolderThatCannotBeListedStopsTheRun) {
    for (const wchar_t* folder : {L"", L"ui\\"}) {
        SCOPED_TRACE(show(folder));
        const TreeContents before = readTree(userCopy());
        std::unique_ptr<ProgramRun> run =
            startUpdater(updater(), temp(), {{L"KIV_TEST_STEPS", std::wstring(L"refuse|listing|") + folder}});
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        const std::wstring what = *folder == L'\0' ? std::wstring(L"the folder") : std::wstring(L"ui");
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run,
                                             L"Installation found in:\n" + userCopy() + L"\n\nIt cannot be updated: " +
                                                 what + L" could not be checked. " + systemText(ERROR_ACCESS_DENIED),
                                             nullptr, Answer::Cancel));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0xFFFFFFFFu));
        expectTree(before, userCopy(), "the copy as it was");
    }
}

// A kept file that another program (a backup agent, a scanner) holds through the run's undo:
// the undo waits for it no longer than its one bound, the box then says what is not yet put back
// and why, and the next run, once the file is free, finishes the undo and updates. The main
// library's switch is refused, so every other file was switched in; the undo takes the pages
// first and TuvoLib.dll last, and the test takes TuvoLib.dll's kept file while the undo is at a
// page (the run no longer holds it by then).
TEST_F(ChangedDuringTheRun, AKeptFileBusyThroughTheUndoIsLeftToTheNextRunWithinTheBound) {
    const std::wstring kept = userCopy() + L"\\TuvoLib.dll.kivold";
    UniqueFile busy;
    DWORD letGo = 0;
    ASSERT_NO_FATAL_FAILURE(installWaitingAtStep(
        updater(), userCopy(), temp(), L"refuse|switch|kiv_lib.dll;wait|undo|ui\\Info.htm",
        [&] {
            busy = UniqueFile(::CreateFileW(kept.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(busy) << "the kept file cannot be taken: " << ::GetLastError();
            letGo = ::GetTickCount();
        },
        failureBox(copyFailed, userCopy() + L"\\kiv_lib.dll", systemText(ERROR_ACCESS_DENIED)) +
            L"\n\nNot yet put back:\n" + kept + L"\n" + systemText(ERROR_SHARING_VIOLATION) +
            L"\nThe installation will be restored the next time this updater is run."));
    // The undo's one wait is 3 s; the rest of the undo and the box take a moment, which a loaded
    // machine stretches.
    EXPECT_LT(::GetTickCount() - letGo, 3000u + 4000u) << "the undo waited longer than its bound";
    EXPECT_TRUE(pendingRenamesUnder(work()).empty()) << "left to the restart: " << show(pendingRenamesUnder(work()));
    busy.reset();
    ASSERT_NO_FATAL_FAILURE(runInstall(updater(), {userCopy(), false, L"", temp(), {}}));
    expectUpdated();
}

// What another program holds as the run checks the installation: a brief hold of the main
// library is waited out, and the update goes on; a hold of the library or of the folder itself
// that lasts is told as such, naming what cannot be read and the system's reason, never with the
// advice to copy the updater into the installation folder.
struct HoldCase {
    const char* name;
    const wchar_t* held;  // relative to the user's copy; "" for the folder itself
    DWORD forMs;          // INFINITE: for the whole run
    const wchar_t* what;  // what the notice says cannot be read; null: the update completes
};

void PrintTo(const HoldCase& hold, std::ostream* out) { *out << hold.name; }

class HeldAtTheStateCheck : public ChangedDuringTheRun, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HeldAtTheStateCheck, IsWaitedOutOrToldWithItsCause) {
    const HoldCase& hold = GetParam();
    const std::wstring path = userCopy() + (*hold.held == L'\0' ? std::wstring() : L"\\" + std::wstring(hold.held));
    // Without sharing: a folder is held so by opening it without write sharing, which the
    // updater's hold of it needs.
    const DWORD sharing = *hold.held == L'\0' ? FILE_SHARE_READ : 0;
    const TreeContents before = readTree(userCopy());
    std::unique_ptr<ProgramRun> run = startUpdater(updater(), temp());
    ASSERT_NE(run, nullptr);
    UniqueFile held(::CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held) << show(path);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
    if (hold.forMs != INFINITE) {
        ::Sleep(hold.forMs);
        held.reset();
    }
    if (hold.what == nullptr) {
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, confirmText(userCopy()), L"Install", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, completedText, nullptr, Answer::Cancel));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0));
        expectUpdated();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run,
                                         L"Installation found in:\n" + userCopy() + L"\n\nIt cannot be updated: " +
                                             hold.what + L" could not be read. " + systemText(ERROR_SHARING_VIOLATION),
                                         nullptr, Answer::Cancel));
    ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0xFFFFFFFFu));
    held.reset();
    expectTree(before, userCopy(), "the copy as it was");
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldAtTheStateCheck,
                         ::testing::Values(HoldCase{"MainLibraryForASecond", L"kiv_lib.dll", 1000, nullptr},
                                           HoldCase{"MainLibraryThroughout", L"kiv_lib.dll", INFINITE, L"kiv_lib.dll"},
                                           HoldCase{"FolderThroughout", L"", INFINITE, L"the folder"}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kiv::e2e
