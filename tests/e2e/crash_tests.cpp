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

// The exit code of the test build ended at a step.
constexpr DWORD endedAtStep = 0xDEAD;

// The files that the update installs, as paths in the installation.
std::vector<std::wstring> installedFiles() {
    std::vector<std::wstring> files = {L"TuvoLib.dll"};
    for (const wchar_t* name : payload_table::fileNames) files.push_back(std::wstring(L"ui\\") + name);
    files.push_back(L"kiv_lib.dll");  // switched last
    return files;
}

struct CrashCase {
    std::wstring step;
    std::wstring file;  // empty for the steps that concern no one file
    bool powerCut;      // the delta tool ends too
    // The run had not yet changed a file of the installation: each is still as release 1.0.
    bool beforeAnyChange;
    // The run had marked the update committed: the next run tidies and finds it updated;
    // otherwise the next run undoes it and finds release 1.0.
    bool committed;
};

std::string caseName(const CrashCase& crash) {
    std::string name = (crash.powerCut ? "PowerCut_" : "Crash_") + narrow(crash.step + L"_" + crash.file);
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

std::vector<CrashCase> crashCases() {
    std::vector<std::pair<std::wstring, std::wstring>> steps = {{L"journal", L""}, {L"tool written", L""}};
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
    for (const bool powerCut : {false, true}) {
        bool changed = false, committed = false;
        for (const auto& [step, file] : steps) {
            changed = changed || step == L"switch";
            committed = committed || step == L"committed";
            cases.push_back({step, file, powerCut, !changed, committed});
        }
    }
    return cases;
}

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << caseName(crash); }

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

bool toolRuns(const ProgramRun& run, bool end = false) {
    const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    // Process ids are reused: once the updater has ended, another shard's updater may carry its
    // id, and that one's tool is no tool of this run. A child starts after its parent.
    const ULONGLONG parentStart = startedAt(run.processHandle());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != run.processId() || _wcsicmp(entry.szExeFile, L"xdelta3.exe") != 0) continue;
        const UniqueHandle child(
            ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        const ULONGLONG childStart = child ? startedAt(child.get()) : 0;
        if (childStart != 0 && parentStart != 0 && childStart < parentStart) continue;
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

TEST_P(InstallCutShort, LeavesAWholeInstallationThatTheNextRunUpdates) {
    const CrashCase& crash = GetParam();
    const Environment& paths = environment();
    ASSERT_TRUE(copyTree(paths.release10, installation()));
    ASSERT_TRUE(::CopyFileW(paths.stepsUpdater.c_str(), updaterCopy().c_str(), FALSE));
    const TreeContents release10 = readTree(installation());
    TreeContents release11 = readTree(paths.release11);

    // Cut short at the step.
    {
        const std::wstring rule = std::wstring(crash.powerCut ? L"cut" : L"end") + L"|" + crash.step + L"|" + crash.file;
        std::unique_ptr<ProgramRun> run = startUpdater(updaterCopy(), temp(), {{L"KIV_TEST_STEPS", rule}});
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, confirmText(installation()), L"Install", Answer::Ok));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, endedAtStep));
        // A delta tool that outlived the updater finishes first, as it would before the user ran
        // the updater again.
        const DWORD started = ::GetTickCount();
        while (toolRuns(*run) && ::GetTickCount() - started < defaultTimeoutMs) ::Sleep(10);
        ASSERT_FALSE(toolRuns(*run, true)) << "the delta tool did not end";
    }

    // Whole at this moment: every file the update installs is of one release or the other, under
    // its own name or, between its renames, under the transaction's.
    const TreeContents left = readTree(installation());
    for (const std::wstring& file : installedFiles()) {
        const auto at = left.find(file);
        const auto kept = left.find(file + L".kivold");
        const bool whole = at != left.end() && (at->second == release10.at(file) || at->second == release11.at(file));
        const bool aside = at == left.end() && kept != left.end() && kept->second == release10.at(file);
        EXPECT_TRUE(whole || aside) << "torn or missing: " << show(file);
        if (crash.beforeAnyChange) EXPECT_TRUE(at != left.end() && at->second == release10.at(file)) << show(file);
    }

    const std::wstring workspace = journaledWorkspace(installation());
    EXPECT_FALSE(workspace.empty()) << "no journal names the workspace";
    if (crash.step != L"workspace removed") {
        EXPECT_TRUE(folderExists(workspace)) << show(workspace);
    }

    // The next run, of the product, finishes what it finds before it asks anything: an update
    // that was committed is tidied and found updated; one that was not is undone, and at the
    // confirm question the installation is release 1.0 again, with nothing of the run left in it.
    ASSERT_TRUE(::CopyFileW(paths.updater.c_str(), updaterCopy().c_str(), FALSE));
    release11[L"updater.exe"] = readFile(paths.updater);
    if (crash.committed) {
        ASSERT_NO_FATAL_FAILURE(runFindsUpdated(updaterCopy(), installation(), temp()));
        expectTree(release11, installation(), "release 1.1 once the committed update is tidied");
    } else {
        TreeContents undone = release10;
        undone[L"updater.exe"] = readFile(paths.updater);
        RunExpectation expected{installation(), false, L"", temp(), {}};
        expected.atConfirm = [&] { expectTree(undone, installation(), "release 1.0 once the update is undone"); };
        ASSERT_NO_FATAL_FAILURE(runInstall(updaterCopy(), expected));
        expectTree(release11, installation(), "release 1.1 after one more run");
    }
    EXPECT_EQ(show(topLevelNames(temp())), show(std::vector<std::wstring>{})) << "a workspace is left";
    EXPECT_FALSE(!workspace.empty() && folderExists(workspace)) << "the workspace is left: " << show(workspace);
    ASSERT_NO_FATAL_FAILURE(runFindsUpdated(updaterCopy(), installation(), temp()));
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallCutShort, ::testing::ValuesIn(crashCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return caseName(info.param); });

}  // namespace

}  // namespace kiv::e2e
