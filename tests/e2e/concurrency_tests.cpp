// The updater beside other programs in the same installation: a busy scanner that holds every new
// file a while, and a second updater of the same folder. Each case is judged by what the runs
// show, by the installation's bytes afterwards (exactly release 1.1, nothing of the transaction
// left) and by the temporary folders (no workspace of any run left).
//
// The updaters run from copies inside the installation, which they find as their own folder, so
// that the tests need neither the registry nor the default folder, and their prompts are
// answered by messages rather than clicks: two runs go on side by side, on one screen. The tests
// still run alone (tests/e2e/CMakeLists.txt): under Wine every workspace lies in the Windows
// folder's Temp (see workspaceParent), which every test that updates shares, and only when no
// other test updates beside them is every new workspace there a run's of theirs, and the scanner
// in no other test's way.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_tree.h"
#include "tests/e2e/install_runs.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

constexpr DWORD endedAtStep = 0xDEAD;  // the steps build's exit code at an "end" rule
constexpr DWORD failed = 0xFFFFFFFFu;

std::wstring work() { return environment().work; }
std::wstring installation() { return work() + L"\\Program Files\\Kiv 1.0"; }
// Each run of a case has a temporary folder of its own.
std::wstring temp(int run) { return work() + L"\\Temp " + std::to_wstring(run); }
std::wstring product() { return installation() + L"\\updater.exe"; }
// The test build (paused tool or steps) that a case's first run is.
std::wstring testBuild() { return installation() + L"\\updater test build.exe"; }

// The new folders named by a GUID, as a workspace is, in `folder` beside the names it held before.
std::vector<std::wstring> newWorkspaces(const std::wstring& folder, const std::vector<std::wstring>& before) {
    std::vector<std::wstring> added;
    for (const std::wstring& name : topLevelNames(folder)) {
        if (name.back() == L'\\' && isGuidText(name.substr(0, name.size() - 1)) &&
            std::find(before.begin(), before.end(), name) == before.end()) {
            added.push_back(folder + L"\\" + name);
        }
    }
    return added;
}

// What a run showed and how it ended, one line each, as the expectations below write it.
std::wstring question(const std::wstring& text) { return L"question: " + text; }
std::wstring notice(const std::wstring& text) { return L"notice: " + text; }
std::wstring exited(DWORD code) { return L"exit " + std::to_wstring(code); }

std::wstring waitsAtItsStep() { return L"waits at its step"; }

// The line for one event of a run, whose window is then answered as a user who goes ahead would:
// a question by its OK button ("Next>", "Install"), a notice by "Close", an error box by OK.
// False when the run has nothing more to show: it ended, or cannot be answered.
bool take(ProgramRun& run, const Event& event, std::vector<std::wstring>& lines) {
    if (event.kind == Event::Kind::Exited) {
        lines.push_back(exited(event.exitCode));
        return false;
    }
    if (event.kind == Event::Kind::TimedOut) {
        lines.push_back(L"timed out: " + event.detail);
        return false;
    }
    const Screen& screen = event.screen;
    Answer answer = Answer::OkMessage;
    if (screen.isErrorBox()) {
        lines.push_back(L"error box: " + screen.text);
    } else if (screen.isPrompt() && screen.ok.visible) {
        lines.push_back(question(screen.text));
    } else if (screen.isPrompt()) {
        lines.push_back(notice(screen.text));
        answer = Answer::CancelMessage;
    } else {
        lines.push_back(L"window: " + describe(screen));
        return false;
    }
    std::wstring error;
    if (run.answer(screen, answer, error)) return true;
    lines.push_back(L"not answered: " + error);
    return false;
}

// Every window of the run taken until it ends, so that a run that does what it must not is
// played out to its end and the lines show what it did. With `arrival`, the steps build's event
// of a wait rule, a run that comes to its step ends the lines there.
std::vector<std::wstring> playOut(ProgramRun& run, HANDLE arrival = nullptr) {
    std::vector<std::wstring> lines;
    for (int windows = 0; windows < 8; ++windows) {
        Event event;
        for (const DWORD started = ::GetTickCount(); event.kind == Event::Kind::TimedOut;) {
            if (arrival != nullptr && ::WaitForSingleObject(arrival, 0) == WAIT_OBJECT_0) {
                lines.push_back(waitsAtItsStep());
                return lines;
            }
            event = run.next(arrival == nullptr ? 3 * defaultTimeoutMs : 50);
            if (event.kind == Event::Kind::TimedOut && ::GetTickCount() - started >= 3 * defaultTimeoutMs) break;
        }
        if (!take(run, event, lines)) return lines;
    }
    lines.push_back(L"too many windows");
    return lines;
}

std::vector<std::wstring> joined(std::vector<std::wstring> first, const std::vector<std::wstring>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class ConcurrentRuns : public ::testing::Test {
protected:
    void SetUp() override {
        answerByMessages();
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty() || paths.stepsUpdater.empty() || paths.pausedToolUpdater.empty() ||
                     paths.busyScanner.empty() || paths.release10.empty() || paths.release11.empty() ||
                     paths.work.empty())
            << "KIV_E2E_* is not set";
        ASSERT_TRUE(removeTree(work()));
        ASSERT_TRUE(makeFolders(temp(1)) && makeFolders(temp(2)));
        ASSERT_TRUE(copyTree(paths.release10, installation()));
        ASSERT_TRUE(::CopyFileW(paths.updater.c_str(), product().c_str(), FALSE));
        windowsTempBefore_ = topLevelNames(windowsTemp());
    }
    void TearDown() override {
        runs_.clear();
        // A workspace that a failed case left there is the case's own: these tests run alone.
        for (const std::wstring& workspace : newWorkspaces(windowsTemp(), windowsTempBefore_)) removeTree(workspace);
        EXPECT_TRUE(removeTree(work()));
    }

    // Starts a run from the installation, held until the case ends; null if it cannot start.
    ProgramRun* start(const std::wstring& program, int tempOfRun,
                      std::vector<std::pair<std::wstring, std::wstring>> variables = {}) {
        runs_.push_back(startUpdater(program, temp(tempOfRun), std::move(variables)));
        return runs_.back().get();
    }

    void installTestBuild(const std::wstring& build) {
        ASSERT_TRUE(::CopyFileW(build.c_str(), testBuild().c_str(), FALSE));
        testBuild_ = build;
    }

    // After every run: exactly release 1.1 beside the updaters, nothing of the transaction, no
    // workspace of any run in any temporary folder; and the next run finds it updated.
    void expectUpdatedAndTidy() {
        EXPECT_EQ(show(transactionLeftovers(installation())), show(std::vector<std::wstring>{}))
            << "the transaction's names are left";
        TreeContents release11 = readTree(environment().release11);
        release11[L"updater.exe"] = readFile(environment().updater);
        if (!testBuild_.empty()) release11[L"updater test build.exe"] = readFile(testBuild_);
        expectTree(release11, installation(), "exactly release 1.1");
        for (int run : {1, 2}) {
            EXPECT_EQ(show(topLevelNames(temp(run))), show(std::vector<std::wstring>{}))
                << "left in " << show(temp(run));
        }
        EXPECT_EQ(show(newWorkspaces(windowsTemp(), windowsTempBefore_)), show(std::vector<std::wstring>{}))
            << "workspaces are left";
        std::unique_ptr<ProgramRun> last = startUpdater(product(), temp(1));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(show(playOut(*last)),
                  show(std::vector<std::wstring>{question(welcomeText), notice(alreadyUpdatedText(installation())),
                                                 exited(failed)}));
    }

    std::vector<std::unique_ptr<ProgramRun>> runs_;
    std::vector<std::wstring> windowsTempBefore_;
    std::wstring testBuild_;
};

// A scanner (busy_scanner.cpp) holds every file that appears in the installation, its ui and
// the folders where the workspace is made, for 300 ms each, sharing only reading, as on-access
// virus scanners, indexers, backup and sync clients do: each hold is waited out, and the update
// completes as without it.
class BusyScanner : public ConcurrentRuns {};

TEST_F(BusyScanner, HoldingEachNewFileAWhileDelaysTheUpdateOnly) {
    const std::wstring workspaces = workspaceParent(temp(1));
    const std::wstring readyName = L"kiv-e2e-scanner-ready-" + std::to_wstring(::GetCurrentProcessId());
    const UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    ASSERT_TRUE(ready);
    const std::wstring log = work() + L"\\scanner.log";
    std::wstring arguments = L"300 \"" + readyName + L"\" \"" + log + L"\"";
    for (const std::wstring& folder : {installation(), temp(1), windowsTemp()}) arguments += L" \"" + folder + L"\"";
    std::wstring error;
    std::unique_ptr<ProgramRun> scanner = ProgramRun::start({environment().busyScanner, arguments, work(), {}}, error);
    ASSERT_NE(scanner, nullptr) << show(error);
    const HANDLE waits[] = {ready.get(), scanner->processHandle()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, defaultTimeoutMs), WAIT_OBJECT_0)
        << "the scanner did not start watching";

    ProgramRun* run = start(product(), 1);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(show(playOut(*run)),
              show(std::vector<std::wstring>{question(welcomeText), question(confirmText(installation())),
                                             notice(completedText), exited(0)}));
    expectUpdatedAndTidy();

    // The scanner saw the run's files in each folder, and held some: it was in the way. (Under
    // Wine a watch at depth takes in a new folder only once Wine has seen it made; the workspace
    // is made long before its first file.)
    DWORD exitCode = 0;
    EXPECT_FALSE(scanner->waitForExit(exitCode, 0)) << "the scanner ended with " << exitCode;
    scanner.reset();
    const std::string lines = readFile(log);
    for (const std::wstring& file :
         {installation() + L"\\kiv_update.journal", installation() + L"\\ui\\Terms.htm", workspaces + L"\\"}) {
        EXPECT_NE(lines.find("seen " + narrow(file)), std::string::npos) << "the scanner never saw " << show(file);
    }
    EXPECT_NE(lines.find("held "), std::string::npos) << "the scanner held nothing: " << lines;
}

// "Install" pressed in two updaters of one folder within a few microseconds (a double click too
// many): the first to begin completes; the other finds it under way at "Install" and says so,
// before it changes anything. Both are the steps build, which is the product but for its rules:
// each waits between its commit and its clean-up, so that the one that began cannot have ended
// before the other has decided, however the system schedules them.
TEST_F(ConcurrentRuns, InstallPressedInTwoAtOnce) {
    ASSERT_NO_FATAL_FAILURE(installTestBuild(environment().stepsUpdater));
    const StepWait waits[2];
    std::vector<ProgramRun*> runs;
    std::vector<Screen> confirms;
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(waits[n]) << "the step's events cannot be made";
        std::vector<std::pair<std::wstring, std::wstring>> variables = waits[n].variables();
        variables.emplace_back(L"KIV_TEST_STEPS", L"wait|committed|");
        runs.push_back(start(testBuild(), n + 1, variables));
        ASSERT_NE(runs[n], nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*runs[n], welcomeText, L"Next>", Answer::Ok));
        const Event confirm = runs[n]->next();
        ASSERT_EQ(confirm.kind, Event::Kind::Window) << show(confirm.detail);
        ASSERT_EQ(show(confirm.screen.text), show(confirmText(installation())));
        confirms.push_back(confirm.screen);
    }
    // Both presses posted before either run is looked at again.
    for (const Screen& confirm : confirms) {
        ASSERT_TRUE(::PostMessageW(::GetDlgItem(confirm.window, IDOK), BM_CLICK, 0, 0));
    }
    // Until one of them is at its step, what either shows is taken as it comes.
    const HANDLE arrivals[] = {waits[0].arrival(), waits[1].arrival()};
    std::vector<std::wstring> lines[2];
    bool over[2] = {false, false};
    int winner = -1;
    for (const DWORD started = ::GetTickCount();
         winner < 0 && !(over[0] && over[1]) && ::GetTickCount() - started < 3 * defaultTimeoutMs;) {
        const DWORD arrived = ::WaitForMultipleObjects(2, arrivals, FALSE, 50);
        if (arrived == WAIT_OBJECT_0 || arrived == WAIT_OBJECT_0 + 1)
            winner = static_cast<int>(arrived - WAIT_OBJECT_0);
        for (int n = 0; n < 2 && winner < 0; ++n) {
            const Event event = over[n] ? Event() : runs[n]->next(0);
            if (event.kind != Event::Kind::TimedOut) over[n] = !take(*runs[n], event, lines[n]);
        }
    }
    if (winner < 0) {
        for (int n = 0; n < 2; ++n) {
            ADD_FAILURE() << "neither run came to its step; run " << n + 1 << ": "
                          << show(over[n] ? lines[n] : joined(lines[n], playOut(*runs[n], arrivals[n])));
        }
        return;
    }
    const int other = 1 - winner;
    // The other run decides while the one that began waits.
    const std::vector<std::wstring> second =
        over[other] ? lines[other] : joined(lines[other], playOut(*runs[other], arrivals[other]));
    EXPECT_EQ(show(second), show(std::vector<std::wstring>{notice(anotherUpdateText(installation())), exited(failed)}))
        << "the run that came second";
    for (const StepWait& wait : waits) ASSERT_TRUE(wait.letGo());
    EXPECT_EQ(show(joined(lines[winner], playOut(*runs[winner]))),
              show(std::vector<std::wstring>{notice(completedText), exited(0)}))
        << "the run that began";
    // A second run that came to the step too goes on from there, so that what it does is seen.
    if (!second.empty() && second.back() == waitsAtItsStep()) {
        ADD_FAILURE() << "the run that came second went on: " << show(playOut(*runs[other]));
    }
    expectUpdatedAndTidy();
}

// A second updater started while the first one is at a point of its update, at which the first
// is held; it is let go once the second has ended.
struct HeldCase {
    const char* name;
    // The steps build's rule that holds the first run; null: the paused tool build, held at the
    // delta tool's first start, while it decodes.
    const wchar_t* waitRule;
    // Further rules: the first run ends there, as a crash would, once it is let go.
    const wchar_t* endRule;
};

void PrintTo(const HeldCase& held, std::ostream* out) { *out << held.name; }

class SecondRunWhileTheFirstIsHeld : public ConcurrentRuns, public ::testing::WithParamInterface<HeldCase> {};

// The second run finds the update under way before its confirm question and says so; the
// first then completes (or, ended at its first switch, one more run completes after it).
TEST_P(SecondRunWhileTheFirstIsHeld, IsTurnedAwayAndTheFirstCompletes) {
    const HeldCase& held = GetParam();
    const std::vector<std::wstring> turnedAway = {question(welcomeText), notice(anotherUpdateText(installation())),
                                                  exited(failed)};
    std::vector<std::wstring> second;
    const auto runTheSecond = [&] {
        ProgramRun* run = start(product(), 2);
        ASSERT_NE(run, nullptr);
        second = playOut(*run);
    };

    ProgramRun* first = nullptr;
    std::unique_ptr<ProgramRun> paused;
    if (held.waitRule == nullptr) {
        ASSERT_NO_FATAL_FAILURE(installTestBuild(environment().pausedToolUpdater));
        ASSERT_NO_FATAL_FAILURE(runPausedUpdate(
            testBuild(), installation(), temp(1),
            [&](int start) {
                if (start != 1) return;
                runTheSecond();
            },
            paused));
        first = paused.get();
    } else {
        ASSERT_NO_FATAL_FAILURE(installTestBuild(environment().stepsUpdater));
        const StepWait wait;
        ASSERT_TRUE(wait) << "the step's events cannot be made";
        std::vector<std::pair<std::wstring, std::wstring>> variables = wait.variables();
        std::wstring rules = held.waitRule;
        if (held.endRule != nullptr) rules += std::wstring(L";") + held.endRule;
        variables.emplace_back(L"KIV_TEST_STEPS", rules);
        first = start(testBuild(), 1, variables);
        ASSERT_NE(first, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*first, welcomeText, L"Next>", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*first, confirmText(installation()), L"Install", Answer::Ok));
        std::wstring instead;
        ASSERT_TRUE(wait.hasArrived(*first, instead)) << "the first run did not reach its step: " << show(instead);
        runTheSecond();
        ASSERT_TRUE(wait.letGo());
    }
    EXPECT_EQ(show(second), show(turnedAway)) << "the second run";

    if (held.endRule == nullptr) {
        EXPECT_EQ(show(playOut(*first)), show(std::vector<std::wstring>{notice(completedText), exited(0)}))
            << "the first run";
    } else {
        EXPECT_EQ(show(playOut(*first)), show(std::vector<std::wstring>{exited(endedAtStep)})) << "the first run";
        ProgramRun* next = start(product(), 1);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(show(playOut(*next)),
                  show(std::vector<std::wstring>{question(welcomeText), question(confirmText(installation())),
                                                 notice(completedText), exited(0)}))
            << "the run after the first ended";
    }
    expectUpdatedAndTidy();
}

// TuvoLib.dll is the first file switched, kiv_lib.dll the last (install_transaction.cpp).
const HeldCase heldCases[] = {
    {"WhileTheFirstDecodes", nullptr, nullptr},
    // Held before it rebuilds the main library, then, once the second has ended, cut short
    // where a crash does the most harm: one file switched, the others not.
    {"WhileTheFirstRebuildsThenEndsAtItsFirstSwitch", L"wait|decoding|kiv_lib.dll", L"end|switch|TuvoLib.dll"},
    {"WhileTheFirstHoldsItsTargetsThenEndsAtItsFirstSwitch", L"wait|held|", L"end|switch|TuvoLib.dll"},
    {"BetweenTheFirstsCommitAndItsCleanUp", L"wait|committed|", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, SecondRunWhileTheFirstIsHeld, ::testing::ValuesIn(heldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kiv::e2e
