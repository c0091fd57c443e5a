// The install stage cut short at every one of its steps: inside each file's write and between
// each rename, as a crash ends the updater (the delta tool, if it runs, goes on) and as a power
// cut ends it together with the delta tool. After each, a run of the product finishes what is
// there: the installation must be whole at every moment in between (each of its files of one
// release or the other), and after that one run exactly release 1.1, with nothing of either run
// left in the installation or the temporary folder.
//
// The updater runs from a copy inside the installation, which it finds as its own folder, so
// that the test needs neither the registry nor the default folder, and its prompts are answered
// by messages rather than clicks: it runs beside others, on the same screen.
// A power cut also loses what was written but not yet flushed to disk; ending the processes
// cannot show that, and the order of the flushes is what the design relies on for it.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "payload_table.h"
#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_tree.h"
#include "tests/e2e/install_runs.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

// The exit code of the test build ended at a step, and at its start for a rule it cannot follow.
constexpr DWORD endedAtStep = 0xDEAD;
constexpr DWORD unknownRule = 0xBAD5;

// The files that the update installs, as paths in the installation, in the order they are
// switched: the main library, by which the state check tells an updated installation, last.
std::vector<std::wstring> installedFiles() {
    std::vector<std::wstring> files = {L"TuvoLib.dll"};
    for (const wchar_t* name : payload_table::fileNames) files.push_back(std::wstring(L"ui\\") + name);
    files.push_back(L"kiv_lib.dll");
    return files;
}

// The page that the installations without a page lack, and that the update therefore adds.
const std::wstring addedPage = L"ui\\Info.htm";

struct CrashCase {
    std::string name;
    std::wstring rules;  // the first run's: where it is cut short
    bool powerCut;       // the delta tool ends too
    bool withoutPage;    // the installation lacks addedPage, which the update adds
    // The run had not yet changed a file of the installation: each is still as release 1.0.
    bool beforeAnyChange;
    // The run had marked the update committed: the next run tidies and finds it updated;
    // otherwise the next run undoes it and finds release 1.0.
    bool committed;
    // Cut between the main library's two renames: every other file is switched in already.
    bool atMainLibrarySwitch;
    // A second run, of the test build, cut short by this rule inside its own recovery of what the
    // first left; a third run then finishes. Empty: the second run is the product's, and the last.
    std::wstring recoveryRule;
};

std::string caseName(std::string name) {
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// The steps of the undo of a run that switched every file in (`inFlight` not yet: its kept file
// aside, its new file not yet in), in the order the undo takes them (the opposite of the
// switch), each as the rule that names it. The journal goes last.
std::vector<std::wstring> undoSteps(bool withoutPage, const std::wstring& inFlight) {
    std::vector<std::wstring> steps;
    const std::vector<std::wstring> files = installedFiles();
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (withoutPage && *file == addedPage) {
            steps.push_back(L"undo|" + *file);
            steps.push_back(L"undo|" + *file + L".kivadded");
            continue;
        }
        if (*file != inFlight) steps.push_back(L"undo|" + *file);
        steps.push_back(L"undo|" + *file + L".kivold");
        steps.push_back(L"undo|" + *file + L".kivnew");
    }
    steps.push_back(L"undo|kiv_update.journal");
    return steps;
}

// The steps of the tidy of a committed update, in the order the tidy takes them.
std::vector<std::wstring> tidySteps(bool withoutPage) {
    std::vector<std::wstring> steps;
    const std::vector<std::wstring> files = installedFiles();
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        steps.push_back(L"tidy|" + *file + (withoutPage && *file == addedPage ? L".kivadded" : L".kivold"));
    }
    steps.push_back(L"tidy|kiv_update.committed");
    return steps;
}

std::vector<CrashCase> crashCases() {
    std::vector<std::pair<std::wstring, std::wstring>> steps = {
        {L"journal", L""}, {L"workspace made", L""}, {L"tool written", L""}};
    for (const wchar_t* library : {L"kiv_lib.dll", L"TuvoLib.dll"}) {
        steps.emplace_back(L"decoding", library);
        steps.emplace_back(L"checked", library);
    }
    for (const wchar_t* page : payload_table::fileNames) steps.emplace_back(L"page written", page);
    // Each new file created, half written, written and flushed, all in the workspace's order.
    for (const wchar_t* library : {L"kiv_lib.dll", L"TuvoLib.dll"}) {
        for (const wchar_t* step : {L"staging", L"writing", L"staged"}) steps.emplace_back(step, library);
    }
    for (const wchar_t* page : payload_table::fileNames) {
        for (const wchar_t* step : {L"staging", L"writing", L"staged"}) {
            steps.emplace_back(step, std::wstring(L"ui\\") + page);
        }
    }
    steps.emplace_back(L"held", L"");
    // Each file between its two renames (the old one aside, the new one not yet in) and after.
    for (const std::wstring& file : installedFiles()) {
        steps.emplace_back(L"switch", file);
        steps.emplace_back(L"switched", file);
    }
    steps.emplace_back(L"committed", L"");
    for (const std::wstring& file : installedFiles()) steps.emplace_back(L"removed kept", file);
    steps.emplace_back(L"workspace removed", L"");

    std::vector<CrashCase> cases;
    // Every step of the update, in an installation of 1.0 and in one that lacks a page.
    for (const bool withoutPage : {false, true}) {
        for (const bool powerCut : {false, true}) {
            bool changed = false, committed = false;
            for (const auto& [step, file] : steps) {
                changed = changed || step == L"switch";
                committed = committed || step == L"committed";
                const std::wstring rule = std::wstring(powerCut ? L"cut" : L"end") + L"|" + step + L"|" + file;
                cases.push_back({caseName(std::string(withoutPage ? "WithoutPage_" : "") +
                                          (powerCut ? "PowerCut_" : "Crash_") + narrow(step + L"_" + file)),
                                 rule, powerCut, withoutPage, !changed, committed,
                                 step == L"switch" && file == L"kiv_lib.dll", L""});
            }
        }
    }
    // The undo of the run's own failed switch, cut at each of its steps: the main library's
    // switch refused, with every other file switched in.
    for (const std::wstring& undo : undoSteps(false, L"kiv_lib.dll")) {
        cases.push_back({caseName("PutBack_" + narrow(undo)), L"refuse|switch|kiv_lib.dll;cut|" + undo, true, false,
                         false, false, false, L""});
    }
    // The next run's own recovery cut at each of its steps, and then finished by a third run: the
    // undo of a run ended with every file switched in, and the tidy of one ended just after its
    // commit.
    for (const bool withoutPage : {false, true}) {
        const std::string variant = withoutPage ? "WithoutPage_" : "";
        for (const std::wstring& undo : undoSteps(withoutPage, L"")) {
            cases.push_back({caseName(variant + "Recovery_" + narrow(undo)), L"end|switched|kiv_lib.dll", false,
                             withoutPage, false, false, false, L"cut|" + undo});
        }
        for (const std::wstring& tidy : tidySteps(withoutPage)) {
            cases.push_back({caseName(variant + "Tidy_" + narrow(tidy)), L"end|committed|", false, withoutPage, false,
                             true, false, L"cut|" + tidy});
        }
    }
    return cases;
}

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.name; }

// The workspace that the journal left in the installation names (its first line), or an empty
// text when there is none. Under Wine the workspace lies in the Windows folder's Temp, which the
// shards share, rather than in the run's own temporary folder (see workspaceParent).
std::wstring journaledWorkspace(const std::wstring& installation) {
    for (const wchar_t* name : {L"kiv_update.journal", L"kiv_update.committed"}) {
        const std::string bytes = readFile(installation + L"\\" + name);
        if (bytes.size() < 2) continue;
        std::wstring text(bytes.size() / 2, L'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
        return text.substr(0, text.find(L'\n'));
    }
    return std::wstring();
}

// Whether a delta tool that the updater started still runs; with `end`, it is ended, so that a
// failed case leaves nothing running. Only the tool counts: Wine gives a console program started
// without a window a console host of its own, also the updater's child, which may outlive it.
// When a process started, or 0 when the system does not say.
ULONGLONG startedAt(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// When a process ended, or 0 while it runs or when the system does not say.
ULONGLONG endedAt(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0 ||
        !::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (ULONGLONG(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
}

bool toolRuns(const ProgramRun& run, bool end = false) {
    const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    // Process ids are reused: once the updater has ended, another shard's updater may carry its
    // id, and that one's tool is no tool of this run. A child starts after its parent, and before
    // its parent ended; a process that took the id over starts only after that.
    const ULONGLONG parentStart = startedAt(run.processHandle());
    const ULONGLONG parentEnd = endedAt(run.processHandle());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != run.processId() || _wcsicmp(entry.szExeFile, L"xdelta3.exe") != 0) continue;
        const UniqueHandle child(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                               FALSE, entry.th32ProcessID));
        // A process that has ended may still be listed for a moment (under Wine, while a handle
        // to it is open somewhere), or be gone by the time it is opened: neither runs.
        if (!child || ::WaitForSingleObject(child.get(), 0) != WAIT_TIMEOUT) continue;
        const ULONGLONG childStart = startedAt(child.get());
        if (childStart != 0 && parentStart != 0 && childStart < parentStart) continue;
        if (childStart != 0 && parentEnd != 0 && childStart > parentEnd) continue;
        found = true;
        if (end && child) ::TerminateProcess(child.get(), 1);
    }
    return found;
}

class InstallCutShort : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override {
        answerByMessages();
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty() || paths.stepsUpdater.empty()) << "KIV_E2E_*UPDATER is not set";
        ASSERT_FALSE(paths.release10.empty() || paths.release11.empty() || paths.work.empty());
        ASSERT_TRUE(removeTree(paths.work));
        ASSERT_TRUE(makeFolders(temp()));
    }
    void TearDown() override { EXPECT_TRUE(removeTree(environment().work)); }

    static std::wstring installation() { return environment().work + L"\\Program Files\\Kiv 1.0"; }
    static std::wstring temp() { return environment().work + L"\\Temp"; }
    static std::wstring updaterCopy() { return installation() + L"\\updater.exe"; }
};

// Every file that the update installs is of one release or the other, under its own name or,
// between its renames, under the transaction's: never torn, never missing.
void expectWhole(const TreeContents& left, const TreeContents& release10, const TreeContents& release11,
                 const CrashCase& crash, const char* when) {
    for (const std::wstring& file : installedFiles()) {
        const auto at = left.find(file);
        const auto kept = left.find(file + L".kivold");
        const auto old = release10.find(file);
        if (old == release10.end()) {
            // Added by the update: absent, or the new release's.
            EXPECT_TRUE(at == left.end() || at->second == release11.at(file)) << when << ": torn: " << show(file);
            continue;
        }
        const bool whole = at != left.end() && (at->second == old->second || at->second == release11.at(file));
        const bool aside = at == left.end() && kept != left.end() && kept->second == old->second;
        EXPECT_TRUE(whole || aside) << when << ": torn or missing: " << show(file);
        if (crash.beforeAnyChange) EXPECT_TRUE(at != left.end() && at->second == old->second) << show(file);
        // The main library is switched last: while it is between its renames, every other file
        // is the new release's already.
        if (crash.atMainLibrarySwitch && file != L"kiv_lib.dll") {
            EXPECT_TRUE(at != left.end() && at->second == release11.at(file))
                << "switched after the main library: " << show(file);
        }
    }
}

TEST_P(InstallCutShort, LeavesAWholeInstallationThatTheNextRunFinishes) {
    const CrashCase& crash = GetParam();
    const Environment& paths = environment();
    ASSERT_TRUE(copyTree(paths.release10, installation()));
    if (crash.withoutPage) ASSERT_TRUE(::DeleteFileW((installation() + L"\\" + addedPage).c_str()));
    ASSERT_TRUE(::CopyFileW(paths.stepsUpdater.c_str(), updaterCopy().c_str(), FALSE));
    const TreeContents release10 = readTree(installation());
    TreeContents release11 = readTree(paths.release11);

    // Cut short at the step.
    {
        std::unique_ptr<ProgramRun> run = startUpdater(updaterCopy(), temp(), {{L"KIV_TEST_STEPS", crash.rules}});
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, confirmText(installation()), L"Install", Answer::Ok));
        const bool atDecoding = crash.rules.find(L"|decoding|") != std::wstring::npos;
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, endedAtStep, atDecoding ? cutAtDecodingTimeoutMs : defaultTimeoutMs));
        // A power cut ends the delta tool with the updater: if the test build's own cut missed it
        // (it ends only what it finds started after it), the test ends it, as the cut would have.
        // After a crash, a delta tool that outlived the updater finishes first, as it would before
        // the user ran the updater again.
        if (crash.powerCut) toolRuns(*run, true);
        const DWORD started = ::GetTickCount();
        while (toolRuns(*run) && ::GetTickCount() - started < defaultTimeoutMs) ::Sleep(10);
        ASSERT_FALSE(toolRuns(*run, true)) << "the delta tool did not end";
    }
    expectWhole(readTree(installation()), release10, release11, crash, "after the cut");

    const std::wstring workspace = journaledWorkspace(installation());
    EXPECT_FALSE(workspace.empty()) << "no journal names the workspace";
    // The journal names the workspace before it is made; a failed run removes its workspace
    // before the journal that names it, so a cut at that journal's removal finds it gone.
    if (crash.rules.find(L"|journal|") != std::wstring::npos ||
        crash.rules.find(L"|undo|kiv_update.journal") != std::wstring::npos) {
        EXPECT_FALSE(folderExists(workspace)) << show(workspace);
    } else if (crash.rules.find(L"|workspace removed|") == std::wstring::npos) {
        EXPECT_TRUE(folderExists(workspace)) << show(workspace);
    }

    // A second run cut short while it finishes what the first left (before its first prompt
    // after the welcome): a double fault, which the next run must finish all the same.
    if (!crash.recoveryRule.empty()) {
        std::unique_ptr<ProgramRun> run =
            startUpdater(updaterCopy(), temp(), {{L"KIV_TEST_STEPS", crash.recoveryRule}});
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, endedAtStep));
        expectWhole(readTree(installation()), release10, release11, crash, "after the cut in the recovery");
    }

    // The next run, of the product, finishes what it finds before it asks anything: an update
    // that was committed is tidied and found updated; one that was not is undone, and at the
    // confirm question the installation is exactly as it was before the first run, with nothing
    // of either run left in it.
    ASSERT_TRUE(::CopyFileW(paths.updater.c_str(), updaterCopy().c_str(), FALSE));
    release11[L"updater.exe"] = readFile(paths.updater);
    if (crash.committed) {
        ASSERT_NO_FATAL_FAILURE(runFindsUpdated(updaterCopy(), installation(), temp()));
        expectTree(release11, installation(), "release 1.1 once the committed update is tidied");
    } else {
        TreeContents undone = release10;
        undone[L"updater.exe"] = readFile(paths.updater);
        RunExpectation expected{installation(), false, L"", temp(), {}};
        expected.atConfirm = [&] { expectTree(undone, installation(), "as before the first run, once it is undone"); };
        ASSERT_NO_FATAL_FAILURE(runInstall(updaterCopy(), expected));
        expectTree(release11, installation(), "release 1.1 after one more run");
    }
    EXPECT_EQ(show(topLevelNames(temp())), show(std::vector<std::wstring>{})) << "a workspace is left";
    EXPECT_FALSE(!workspace.empty() && folderExists(workspace)) << "the workspace is left: " << show(workspace);
    ASSERT_NO_FATAL_FAILURE(runFindsUpdated(updaterCopy(), installation(), temp()));
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallCutShort, ::testing::ValuesIn(crashCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

// A case whose rule names a step that does not exist would pass without ever cutting the run
// short: the test build checks its rules as it starts, in a static initialiser, which the
// updater's own entry point has to run before the first prompt.
TEST(TestBuildRules, ARuleForAStepThatDoesNotExistEndsTheRunBeforeItsFirstPrompt) {
    answerByMessages();
    const Environment& paths = environment();
    ASSERT_FALSE(paths.stepsUpdater.empty()) << "KIV_E2E_STEPS_UPDATER is not set";
    ASSERT_FALSE(paths.work.empty());
    const std::wstring temp = paths.work + L"\\Temp";
    ASSERT_TRUE(removeTree(paths.work));
    ASSERT_TRUE(makeFolders(temp));
    {
        std::unique_ptr<ProgramRun> run =
            startUpdater(paths.stepsUpdater, temp, {{L"KIV_TEST_STEPS", L"end|unpacking|"}});
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, unknownRule));
    }
    EXPECT_TRUE(removeTree(paths.work));
}

}  // namespace

}  // namespace kiv::e2e
