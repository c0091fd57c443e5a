// The transaction's table of states (app/install_transaction.h), row by row, without the dialog:
// each case lays one row's files in a scratch installation, runs what the next run runs
// (finishInterruptedUpdate: the undo, the tidy, or the rows without a journal) and checks what it
// leaves, which must be a row that a further run leaves as it is. Then the run's own path, where
// the test build's step hooks (tests/e2e/install_step_hooks.cpp) make a step fail: a switch whose
// second rename fails, and an undo that succeeds only when it tries again.

#include "app/install_transaction.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/held_installation.h"
#include "app/workspace_journal.h"
#include "test_files.h"
#include "util/unique_handle.h"

namespace kiv {

namespace {

// The targets of the scratch installation: the main library, switched last, a second library
// and a page in ui\.
std::vector<InstallTransaction::Target> targets() {
    return {{L"", L"kiv_lib.dll", true}, {L"", L"TuvoLib.dll", false}, {L"ui\\", L"Terms.htm", false}};
}

// What the scratch folder holds: each file's bytes by its relative name, a folder's name ending
// in a backslash (with no bytes).
using Tree = std::map<std::wstring, std::string>;

void readInto(const std::wstring& folder, const std::wstring& prefix, Tree& tree) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[prefix + name + L"\\"] = std::string();
            readInto(folder, prefix + name + L"\\", tree);
        } else {
            tree[prefix + name] = test::readFile(folder + prefix + name);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

Tree treeOf(const std::wstring& folder) {
    Tree tree;
    readInto(folder, L"", tree);
    return tree;
}

std::string show(const Tree& tree) {
    std::string text;
    for (const auto& [name, bytes] : tree) {
        text += std::string(name.begin(), name.end()) + (name.back() == L'\\' ? "" : "=" + bytes) + "; ";
    }
    return text;
}

enum class Mark { None, Journal, Committed };
enum class Present { No, File, Folder };

// One row: what lies in the installation for the target under test (TuvoLib.dll, or the page),
// beside the other two targets as release 1.0 left them, and what the run must leave there.
struct Row {
    const char* name;
    Mark mark;
    Present kept;  // NAME.kivold, holding "kept"
    bool added;    // NAME.kivadded, empty
    bool target;   // NAME, holding "target"
    bool fresh;    // NAME.kivnew, holding "new"
    RunOutcome outcome;
    // What the target's names hold afterwards: bytes by suffix ("" for the target itself).
    std::map<std::wstring, std::string> left;
    std::wstring where = L"";  // the target's subfolder
    // What a further run then does: the same, but where the row left is another's.
    bool againStrayKept = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const RunOutcome done = RunOutcome::Done;
const RunOutcome strayKept = RunOutcome::StrayKept;

std::vector<Row> rows() {
    const Mark j = Mark::Journal, c = Mark::Committed, none = Mark::None;
    const Present k = Present::File, no = Present::No;
    return {
        // With a journal: the update was not committed, and is undone.
        {"JournalSwitched", j, k, false, true, false, done, {{L"", "kept"}}},
        {"JournalTargetAsideNewNotIn", j, k, false, false, true, done, {{L"", "kept"}}},
        {"JournalTargetAsideNewGone", j, k, false, false, false, done, {{L"", "kept"}}},
        {"JournalKeptTargetAndNew", j, k, false, true, true, done, {{L"", "kept"}}},
        {"JournalAddedSwitched", j, no, true, true, false, done, {}},
        {"JournalAddedNotSwitched", j, no, true, false, true, done, {}},
        {"JournalMarkerAlone", j, no, true, false, false, done, {}},
        {"JournalStagedOrHeld", j, no, false, true, true, done, {{L"", "target"}}},
        {"JournalStagedWithoutTarget", j, no, false, false, true, done, {}},
        {"JournalUntouched", j, no, false, true, false, done, {{L"", "target"}}},
        {"JournalStagedPage", j, no, false, true, true, done, {{L"", "target"}}, L"ui\\"},
        {"JournalSwitchedPage", j, k, false, true, false, done, {{L"", "kept"}}, L"ui\\"},
        // A folder under the kept name is none of the transaction's: it stays, and so does the
        // target; the next run then stops before its question, as for any kept name beside its
        // target.
        {"JournalFolderUnderTheKeptName",
         j,
         Present::Folder,
         false,
         true,
         false,
         done,
         {{L"", "target"}, {L".kivold\\", ""}},
         L"",
         true},
        // With a committed mark: the update is complete, and the run's names go; a kept file
        // whose target is lost is the only copy, and goes back.
        {"CommittedKeptLeft", c, k, false, true, false, done, {{L"", "target"}}},
        {"CommittedTargetLost", c, k, false, false, false, done, {{L"", "kept"}}},
        {"CommittedTargetLostNewLeft", c, k, false, false, true, done, {{L"", "kept"}}},
        {"CommittedMarkerLeft", c, no, true, true, false, done, {{L"", "target"}}},
        {"CommittedNewLeft", c, no, false, true, true, done, {{L"", "target"}}},
        {"CommittedTidied", c, no, false, true, false, done, {{L"", "target"}}},
        {"CommittedPageLost", c, k, false, false, false, done, {{L"", "kept"}}, L"ui\\"},
        // Without either: the names a run left go, and a kept file goes back where its target is
        // missing; beside its target it stops the update, and both stay.
        {"NoJournalNewFile", none, no, false, true, true, done, {{L"", "target"}}},
        {"NoJournalMarker", none, no, true, true, false, done, {{L"", "target"}}},
        {"NoJournalKeptAlone", none, k, false, false, false, done, {{L"", "kept"}}},
        {"NoJournalKeptBesideItsTarget",
         none,
         k,
         false,
         true,
         false,
         strayKept,
         {{L"", "target"}, {L".kivold", "kept"}}},
    };
}

class Installation {
public:
    Installation() {
        EXPECT_TRUE(::CreateDirectoryW((scratch_ / L"ui").c_str(), nullptr));
        // The targets that a row does not name stay as release 1.0 left them.
        for (const auto& target : targets()) {
            EXPECT_TRUE(test::writeFile(path(target.subfolder + target.name), "release 1.0"));
        }
    }
    std::wstring path(const std::wstring& name) const { return scratch_ / name; }
    const std::wstring& folder() const { return scratch_.path(); }

    // The outcome of what the next run does first, in a transaction of its own over the folder
    // held.
    RunOutcome finish() const {
        const HeldInstallation held = HeldInstallation::open(folder(), {L"ui\\"});
        EXPECT_TRUE(held);
        InstallTransaction transaction(held, targets(), {});
        return transaction.finishInterruptedUpdate();
    }

private:
    test::ScratchFolder scratch_;
};

class TransactionTable : public ::testing::TestWithParam<Row> {};

TEST_P(TransactionTable, TheNextRunLeavesTheRowsEnd) {
    const Row& row = GetParam();
    Installation installation;
    const std::wstring name = row.where + (row.where.empty() ? L"TuvoLib.dll" : L"Terms.htm");
    ASSERT_TRUE(::DeleteFileW(installation.path(name).c_str()));
    if (row.mark == Mark::Journal) ASSERT_TRUE(test::writeFile(installation.path(L"kiv_update.journal"), ""));
    if (row.mark == Mark::Committed) ASSERT_TRUE(test::writeFile(installation.path(L"kiv_update.committed"), ""));
    if (row.kept == Present::File) ASSERT_TRUE(test::writeFile(installation.path(name + L".kivold"), "kept"));
    if (row.kept == Present::Folder)
        ASSERT_TRUE(::CreateDirectoryW(installation.path(name + L".kivold").c_str(), nullptr));
    if (row.added) ASSERT_TRUE(test::writeFile(installation.path(name + L".kivadded"), ""));
    if (row.target) ASSERT_TRUE(test::writeFile(installation.path(name), "target"));
    if (row.fresh) ASSERT_TRUE(test::writeFile(installation.path(name + L".kivnew"), "new"));

    EXPECT_EQ(installation.finish(), row.outcome);

    // The row's end: the target's names as the row says, the other targets untouched, and no
    // journal or mark where the run finished.
    Tree expected = {{L"ui\\", ""}};
    for (const auto& target : targets()) {
        const std::wstring other = target.subfolder + target.name;
        if (other != name) expected[other] = "release 1.0";
    }
    for (const auto& [suffix, bytes] : row.left) expected[name + suffix] = bytes;
    if (row.outcome == strayKept && row.mark == Mark::Journal) expected[L"kiv_update.journal"] = "";
    const Tree after = treeOf(installation.folder());
    EXPECT_EQ(show(after), show(expected));
    // A row that a further run leaves as it is.
    EXPECT_EQ(installation.finish(), row.againStrayKept ? strayKept : row.outcome);
    EXPECT_EQ(show(treeOf(installation.folder())), show(after)) << "the state left is not the row's end";
}

INSTANTIATE_TEST_SUITE_P(Rows, TransactionTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A target that was staged or held gets back the attributes that its new file took over from it.
TEST(TransactionTableAttributes, AStagedTargetGetsBackTheAttributesItsNewFileTook) {
    Installation installation;
    ASSERT_TRUE(test::writeFile(installation.path(L"kiv_update.journal"), ""));
    ASSERT_TRUE(test::writeFile(installation.path(L"TuvoLib.dll.kivnew"), "new"));
    const DWORD taken = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(::SetFileAttributesW(installation.path(L"TuvoLib.dll.kivnew").c_str(), taken));
    EXPECT_EQ(installation.finish(), done);
    EXPECT_EQ(::GetFileAttributesW(installation.path(L"TuvoLib.dll").c_str()) & taken, taken);
    EXPECT_EQ(::GetFileAttributesW(installation.path(L"TuvoLib.dll.kivnew").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Journal texts: only what a run writes names a workspace.
TEST(WorkspaceJournal, OnlyAJournalAsARunWritesItNamesAWorkspace) {
    const std::wstring identity = L"0123abcd-00000000000000ff";
    const struct {
        const char* what;
        std::wstring text;
        bool parsed;
    } cases[] = {
        {"as a run writes it", L"\\\\?\\C:\\windows\\temp\\{x}\n", true},
        {"as an earlier release wrote it", L"\\\\?\\C:\\windows\\temp\\{x}\n" + identity, true},
        {"empty", L"", false},
        {"no identity", L"C:\\windows\\temp\\{x}", false},
        {"no path", L"\n" + identity, false},
        {"an identity cut short", L"C:\\t\n" + identity.substr(0, 20), false},
        {"an identity with more after it", L"C:\\t\n" + identity + L"\n", false},
        {"an identity of other characters", L"C:\\t\n0123abcd-00000000000000zz", false},
        {"a control character in the path", L"C:\\t\x01\n" + identity, false},
    };
    for (const auto& row : cases) {
        std::wstring path, read;
        EXPECT_EQ(parseWorkspaceJournal(row.text, path, read), row.parsed) << row.what;
    }
    // What a run writes is what it reads back.
    std::wstring written, noIdentity;
    EXPECT_TRUE(parseWorkspaceJournal(workspaceJournalText(L"C:\\Temp\\{w}"), written, noIdentity));
    EXPECT_EQ(written, L"C:\\Temp\\{w}");
    EXPECT_TRUE(noIdentity.empty());
}

// ---------------------------------------------------------------------------------------------
// The run's own path, with the test build's step hooks.

// The test build's rules for this process, until the end of the case.
class Rules {
public:
    explicit Rules(const std::wstring& rules) { ::SetEnvironmentVariableW(L"KIV_TEST_STEPS", rules.c_str()); }
    ~Rules() { ::SetEnvironmentVariableW(L"KIV_TEST_STEPS", nullptr); }
    Rules(const Rules&) = delete;
    Rules& operator=(const Rules&) = delete;
};

// A run of the transaction over the scratch installation, from the journal to the switch, with
// new files of release "1.1" for every target.
class OwnRun {
public:
    explicit OwnRun(const Installation& installation)
        : held_(HeldInstallation::open(installation.folder(), {L"ui\\"})), transaction_(held_, targets(), {}) {}

    bool stageAndHold() {
        if (transaction_.begin() != RunOutcome::Done) return false;
        const std::vector<InstallTransaction::Target> all = targets();
        for (std::size_t n = 0; n < all.size(); ++n) {
            const std::wstring source = sources_ / all[n].name;
            if (!test::writeFile(source, "release 1.1")) return false;
            const UniqueFile file(
                ::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!file || !transaction_.stage(n, file.get())) return false;
        }
        return transaction_.holdTargets();
    }
    InstallTransaction& transaction() { return transaction_; }

private:
    test::ScratchFolder sources_;
    HeldInstallation held_;
    InstallTransaction transaction_;
};

// What the other program does once the run is at its step: makes a folder under the target's
// name, then lets the run go on.
struct Planter {
    HANDLE arrived, mayGoOn;
    std::wstring target;
};

DWORD WINAPI plantAFolder(void* parameter) {
    const Planter& plant = *static_cast<const Planter*>(parameter);
    if (::WaitForSingleObject(plant.arrived, 30000) == WAIT_OBJECT_0) ::CreateDirectoryW(plant.target.c_str(), nullptr);
    ::SetEvent(plant.mayGoOn);
    return 0;
}

Tree release10() {
    return {{L"ui\\", ""},
            {L"kiv_lib.dll", "release 1.0"},
            {L"TuvoLib.dll", "release 1.0"},
            {L"ui\\Terms.htm", "release 1.0"}};
}

// TuvoLib.dll's second rename (the new file to the target's name) fails: somebody has put a folder
// under the target's name the moment the first rename made room. The switch says so, naming the
// target; the undo leaves that folder as it is and so cannot put the kept file back: it says what
// it could not do, and keeps the journal and the kept file, the only copy. Once the folder is gone,
// the next run puts everything back.
TEST(OwnRun, ASwitchWhoseSecondRenameFailsIsUndoneWithoutLosingTheKeptFile) {
    Installation installation;
    const Rules rules(L"wait|switch|TuvoLib.dll");
    // The hooks open the events by name.
    const std::wstring names = L"kiv-transaction-test-" + std::to_wstring(::GetCurrentProcessId());
    const UniqueHandle arrivedNamed(::CreateEventW(nullptr, TRUE, FALSE, (names + L"-arrived").c_str()));
    const UniqueHandle mayGoOnNamed(::CreateEventW(nullptr, TRUE, FALSE, (names + L"-continue").c_str()));
    ASSERT_TRUE(arrivedNamed && mayGoOnNamed);
    ::SetEnvironmentVariableW(L"KIV_TEST_ARRIVED", (names + L"-arrived").c_str());
    ::SetEnvironmentVariableW(L"KIV_TEST_CONTINUE", (names + L"-continue").c_str());
    Planter planter{arrivedNamed.get(), mayGoOnNamed.get(), installation.path(L"TuvoLib.dll")};
    const UniqueHandle thread(::CreateThread(nullptr, 0, plantAFolder, &planter, 0, nullptr));
    ASSERT_TRUE(thread);
    {
        OwnRun run(installation);
        ASSERT_TRUE(run.stageAndHold());
        EXPECT_FALSE(run.transaction().switchIn());
        EXPECT_EQ(run.transaction().problem().file, installation.path(L"TuvoLib.dll"));
        EXPECT_EQ(run.transaction().problem().kind, FileError::Exists);
        EXPECT_EQ(run.transaction().rollBack(), InstallTransaction::RollBack::Incomplete);
        EXPECT_EQ(run.transaction().undoProblem().file, installation.path(L"TuvoLib.dll"));
        run.transaction().endUndo(false);
    }
    ::WaitForSingleObject(thread.get(), 30000);
    ::SetEnvironmentVariableW(L"KIV_TEST_ARRIVED", nullptr);
    ::SetEnvironmentVariableW(L"KIV_TEST_CONTINUE", nullptr);
    const Tree left = treeOf(installation.folder());
    EXPECT_EQ(left.count(L"TuvoLib.dll.kivold") ? left.at(L"TuvoLib.dll.kivold") : "(none)", "release 1.0")
        << "the kept file, the only copy, is lost: " << show(left);
    EXPECT_EQ(left.count(L"kiv_update.journal"), 1u) << show(left);

    ASSERT_TRUE(::RemoveDirectoryW(installation.path(L"TuvoLib.dll").c_str()));
    EXPECT_EQ(installation.finish(), done);
    EXPECT_EQ(show(treeOf(installation.folder())), show(release10()));
}

// The main library is switched in and its step then refused; the undo's first rename of it is
// refused once, as a file that a scanner opens for a moment can make it fail: the undo tries
// again, within its one wait, and puts everything back.
TEST(OwnRun, AnUndoThatSucceedsOnlyOnItsSecondTryPutsEverythingBack) {
    Installation installation;
    const Rules rules(L"refuse|switched|kiv_lib.dll;refuse once|undo|kiv_lib.dll");
    OwnRun run(installation);
    ASSERT_TRUE(run.stageAndHold());
    EXPECT_FALSE(run.transaction().switchIn());
    EXPECT_EQ(run.transaction().rollBack(), InstallTransaction::RollBack::Done);
    run.transaction().endUndo(true);
    EXPECT_EQ(show(treeOf(installation.folder())), show(release10()));
}

// A file of somebody else's under TuvoLib.dll's kept name before the switch (a sync client's, a
// user's): the switch's first rename fails, naming it, and the run's own undo does not take it
// for the file it kept: the file stays as it is, and TuvoLib.dll is the one the run found.
TEST(OwnRun, AFileUnderAKeptNameThatTheRunDidNotMakeIsLeftAsItIs) {
    Installation installation;
    OwnRun run(installation);
    ASSERT_TRUE(run.stageAndHold());
    ASSERT_TRUE(test::writeFile(installation.path(L"TuvoLib.dll.kivold"), "somebody else's"));
    EXPECT_FALSE(run.transaction().switchIn());
    EXPECT_EQ(run.transaction().problem().file, installation.path(L"TuvoLib.dll.kivold"));
    EXPECT_EQ(run.transaction().rollBack(), InstallTransaction::RollBack::Done);
    run.transaction().endUndo(true);
    Tree expected = release10();
    expected[L"TuvoLib.dll.kivold"] = "somebody else's";
    EXPECT_EQ(show(treeOf(installation.folder())), show(expected));
}

// The next run undoes the main library first: a recovery cut short by a failure on a page leaves
// the main library back at release 1.0 already, so that the installation never counts as updated
// while the files around it are half undone.
TEST(TransactionTableOrder, TheRecoveryUndoesTheMainLibraryFirst) {
    Installation installation;
    ASSERT_TRUE(test::writeFile(installation.path(L"kiv_update.journal"), ""));
    for (const auto& target : targets()) {
        const std::wstring name = target.subfolder + target.name;
        ASSERT_TRUE(test::writeFile(installation.path(name), "release 1.1"));
        ASSERT_TRUE(test::writeFile(installation.path(name + L".kivold"), "release 1.0"));
    }
    {
        const Rules rules(L"refuse|undo|ui\\Terms.htm");
        EXPECT_EQ(installation.finish(), RunOutcome::Failed);
    }
    const Tree left = treeOf(installation.folder());
    EXPECT_EQ(left.count(L"kiv_lib.dll") ? left.at(L"kiv_lib.dll") : "(none)", "release 1.0") << show(left);
    EXPECT_EQ(left.count(L"TuvoLib.dll") ? left.at(L"TuvoLib.dll") : "(none)", "release 1.1")
        << "the second library, switched first, is undone last: " << show(left);
    // The next run finishes the undo.
    EXPECT_EQ(installation.finish(), done);
    EXPECT_EQ(show(treeOf(installation.folder())), show(release10()));
}

// A read-only target loses that attribute for the hold; a failure once every target is held
// gives it back through the handle that held it, before anything else of the undo.
TEST(OwnRun, AFailureAfterTheHoldGivesAReadOnlyTargetItsAttributeBack) {
    Installation installation;
    ASSERT_TRUE(::SetFileAttributesW(installation.path(L"ui\\Terms.htm").c_str(), FILE_ATTRIBUTE_READONLY));
    const Rules rules(L"refuse|held|");
    OwnRun run(installation);
    EXPECT_FALSE(run.stageAndHold());
    EXPECT_EQ(run.transaction().rollBack(), InstallTransaction::RollBack::Done);
    run.transaction().endUndo(true);
    EXPECT_NE(::GetFileAttributesW(installation.path(L"ui\\Terms.htm").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(show(treeOf(installation.folder())), show(release10()));
}

}  // namespace

}  // namespace kiv
