/*
 * Starts a real updater process, answers its windows one after another and checks what it showed,
 * how it ended and what it left on disk. A run begins in startUpdater; expectPrompt,
 * expectErrorBox and expectExit then each take the run's next event and judge it, so their calls
 * must follow the order in which the program shows its windows. The scenario functions chain these
 * steps for one course of a run. A fatal assertion leaves only the function it stands in, which is
 * why the chained calls are wrapped in ASSERT_NO_FATAL_FAILURE: the scenario then stops at the
 * first wrong window. Tests that must act in the middle of a run synchronise with it through named
 * events.
 */
#include "tests/e2e/install_runs.h"

#include "tests/driver/install_registry.h"

#include <algorithm>
#include <cwctype>

#include <gtest/gtest.h>

#include "tests/driver/expected_prompts.h"
#include "tests/driver/wine_path.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

// The header's extern declarations give these constants external linkage; const alone at namespace
// scope would keep them to this file.
const std::wstring createFailed = L"Unable to create temp directory:\n";
const std::wstring workspacePlaceholder = L"<workspace>";

std::wstring systemText(DWORD error, const std::wstring& name) {
    wchar_t text[512] = {};
    // IGNORE_INSERTS leaves "%1" in the text, as no arguments are passed for it, and
    // MAX_WIDTH_MASK drops the system's own line breaks. On failure the length is 0 and the result
    // is an empty text.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                         nullptr, error, 0, text, 512, nullptr);
    std::wstring words(text, length);
    // Where nothing but blanks is found, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole text is erased.
    words.erase(words.find_last_not_of(L" \r\n") + 1);
    const size_t insert = words.find(L"%1");
    if (insert != std::wstring::npos) words.replace(insert, 2, name);
    return words;
}

// With message "M", file "F" and reason "R" this gives "M\n\nF\nR"; with an empty file the line
// goes altogether: "M\n\nR".
std::wstring failureBox(const std::wstring& message, const std::wstring& file, const std::wstring& reason) {
    return message + L"\n\n" + (file.empty() ? L"" : file + L"\n") + reason;
}

// Built at the first call and kept for the life of the process, so a later change of the
// environment variables is not seen.
const Environment& environment() {
    static const Environment paths;
    return paths;
}

std::string show(const std::wstring& text) { return narrow(showControls(text)); }

std::string show(const std::vector<std::wstring>& lines) {
    std::wstring all;
    for (const std::wstring& line : lines) all += line + L"; ";
    return show(all);
}
// The 38 characters are two braces, 32 hex digits and four hyphens. With the opening brace at 0,
// the groups of 8, 4, 4, 4 and 12 digits put the hyphens at 9, 14, 19 and 24. The length is tested
// first, so front() and back() are not reached on an empty text.
bool isGuidText(const std::wstring& text) {
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (size_t at = 1; at < 37; ++at) {
        const bool hyphen = at == 9 || at == 14 || at == 19 || at == 24;
        if (hyphen ? text[at] != L'-' : !iswxdigit(text[at])) return false;
    }
    return true;
}

namespace {

// Shared by all runs of the process; once set it is not reset.
bool byMessages = false;

Answer given(Answer answer) {
    if (!byMessages) return answer;
    return answer == Answer::Ok ? Answer::OkMessage : answer == Answer::Cancel ? Answer::CancelMessage : answer;
}

}  // namespace

void answerByMessages() { byMessages = true; }

// A wrong kind of event or window is fatal, since there is nothing fitting to answer. A wrong text
// or caption is only recorded, and the prompt is answered all the same, so that the rest of the
// run is checked too.
void expectPrompt(ProgramRun& run, const std::wstring& text, const wchar_t* okCaption, Answer answer,
                  const std::function<void()>& beforeAnswer) {
    const Event event = run.next();
    ASSERT_EQ(event.kind, Event::Kind::Window)
        << (event.kind == Event::Kind::Exited ? "the updater ended with " + std::to_string(event.exitCode)
                                              : show(event.detail));
    const Screen& screen = event.screen;
    ASSERT_TRUE(screen.isPrompt()) << show(describe(screen));
    EXPECT_EQ(show(screen.text), show(text));
    EXPECT_NE(screen.textStyle & SS_NOPREFIX, 0) << "an \"&\" in the text would be shown as a mnemonic";
    if (okCaption != nullptr) {
        EXPECT_TRUE(screen.ok.visible);
        EXPECT_EQ(show(screen.ok.caption), narrow(okCaption));
    } else {
        EXPECT_FALSE(screen.ok.visible) << "a notice has only its Close button";
        EXPECT_EQ(show(screen.cancel.caption), "Close");
    }
    // Runs while the updater still waits at the prompt. A fatal failure inside it returns only
    // from the callback: the answer is still given, and the caller's ASSERT_NO_FATAL_FAILURE stops
    // the scenario afterwards.
    if (beforeAnswer) beforeAnswer();
    std::wstring error;
    ASSERT_TRUE(run.answer(screen, given(answer), error)) << show(error);
}

void expectExit(ProgramRun& run, DWORD exitCode, DWORD timeoutMs) {
    const Event last = run.next(timeoutMs);
    ASSERT_EQ(last.kind, Event::Kind::Exited)
        << (last.kind == Event::Kind::Window ? "unexpected window: " + show(describe(last.screen)) : show(last.detail));
    EXPECT_EQ(last.exitCode, exitCode);
}

// Returns null when the program cannot be started. The failure is recorded by EXPECT, because
// ASSERT needs a function that returns void, so callers must test the pointer before they use it.
std::unique_ptr<ProgramRun> startUpdater(const std::wstring& program, const std::wstring& temp,
                                         std::vector<std::pair<std::wstring, std::wstring>> variables) {
    std::wstring error;
    // GetTempPathW reads TMP first; TEMP too, so that neither variable leads elsewhere.
    variables.emplace_back(L"TMP", temp);
    variables.emplace_back(L"TEMP", temp);
    std::unique_ptr<ProgramRun> run = ProgramRun::start({program, L"", environment().work, variables}, error);
    EXPECT_NE(run, nullptr) << show(error);
    return run;
}

void runInstall(const std::wstring& program, const RunExpectation& expected) {
    std::unique_ptr<ProgramRun> run = startUpdater(program, expected.temp, expected.variables);
    ASSERT_NE(run, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
    if (expected.productRunning) {
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, closeProductText, L"Next>", Answer::Ok));
    }
    ASSERT_NO_FATAL_FAILURE(
        expectPrompt(*run, confirmText(expected.folder), L"Install", Answer::Ok, expected.atConfirm));

    // Success ends in a notice that is closed with Cancel, its only button, and exit code 0; a
    // failure ends in an error box instead of that notice.
    if (expected.failure.empty()) {
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, completedText, nullptr, Answer::Cancel));
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0));
        return;
    }
    ASSERT_NO_FATAL_FAILURE(expectErrorBox(*run, expected.failure, expected.temp));
}

void expectErrorBox(ProgramRun& run, const std::wstring& text, const std::wstring& temp) {
    const Event box = run.next();
    ASSERT_EQ(box.kind, Event::Kind::Window)
        << (box.kind == Event::Kind::Exited ? "the updater ended with " + std::to_string(box.exitCode)
                                            : show(box.detail));
    ASSERT_TRUE(box.screen.isErrorBox()) << show(describe(box.screen));
    // The workspace's name is read from the box, where the placeholder stands, and must be a
    // GUID's. The workspace lies where workspaceParent() says, or in the temporary folder itself:
    // where it could not be made at all, the box names the one tried there, and where a test
    // leads the Windows folder's Temp to the temporary folder, the box gives the path resolved.
    // The system gives a folder's name with its case on disk.
    std::wstring failure = text;
    // The placeholder's offset in the expected text serves as the offset of the path in the box
    // too, since everything before it must be equal. Only the first placeholder is replaced.
    const size_t placeholder = failure.find(workspacePlaceholder);
    if (placeholder != std::wstring::npos) {
        const std::wstring inWindowsTemp = workspaceParent(temp) + L"\\";
        const std::wstring inTemp = temp + L"\\";
        // substr throws when it starts past the end. The min turns a box that is too short into an
        // empty piece, which fails the checks below with a readable message.
        const std::wstring atWindowsTemp =
            box.screen.text.substr(std::min(box.screen.text.size(), placeholder), inWindowsTemp.size());
        const std::wstring parent =
            _wcsicmp(atWindowsTemp.c_str(), inWindowsTemp.c_str()) == 0 ? inWindowsTemp : inTemp;
        const std::wstring shown = box.screen.text.substr(std::min(box.screen.text.size(), placeholder), parent.size());
        // For an expected text of createFailed and the placeholder, the path begins at 33; with
        // the parent "c:\t\" of 5 characters, the GUID is read from 38 on.
        const std::wstring guid =
            box.screen.text.substr(std::min(box.screen.text.size(), placeholder + parent.size()), 38);
        EXPECT_TRUE(_wcsicmp(shown.c_str(), parent.c_str()) == 0 && isGuidText(guid))
            << "no workspace in " << show(parent) << ": " << show(box.screen.text);
        // Puts in the path just as the box spells it, so that the comparison below tolerates a
        // difference of case in the parent folder but in no other part of the text.
        failure.replace(placeholder, workspacePlaceholder.size(), shown + guid);
    }
    EXPECT_EQ(show(box.screen.text), show(failure));
    // Whatever failed, the box never gives the system's words for success as its reason.
    EXPECT_EQ(box.screen.text.find(systemText(ERROR_SUCCESS)), std::wstring::npos) << show(box.screen.text);
    std::wstring error;
    ASSERT_TRUE(run.answer(box.screen, given(Answer::Ok), error)) << show(error);
    // The exit code -1 as an unsigned DWORD.
    ASSERT_NO_FATAL_FAILURE(expectExit(run, 0xFFFFFFFFu));
}

namespace {

// The paused tool build's delta tool says at each start that it has started and waits until the
// test lets it run. The events are made before the updater starts, so that the tool finds them.
class PausedTool {
public:
    // Both events reset themselves when a wait succeeds, so a signal serves one wait only and the
    // tool's two starts are told apart. The names are fixed, so paused runs at the same time in
    // one session would share the events.
    PausedTool()
        : started_(::CreateEventW(nullptr, FALSE, FALSE, L"kiv-e2e-tool-started")),
          mayRun_(::CreateEventW(nullptr, FALSE, FALSE, L"kiv-e2e-tool-may-run")) {}
    explicit operator bool() const { return started_ && mayRun_; }
    // A successful wait uses up the signal, so this is to be called once for each start of the
    // tool.
    bool hasStarted() const { return ::WaitForSingleObject(started_.get(), defaultTimeoutMs) == WAIT_OBJECT_0; }
    bool letRun() const { return ::SetEvent(mayRun_.get()) != 0; }

private:
    UniqueHandle started_;
    UniqueHandle mayRun_;
};

}  // namespace

// The run is handed back through `run`, so that the caller can go on with the windows that follow,
// or still reach the process after a failure here.
void runPausedUpdate(const std::wstring& program, const std::wstring& folder, const std::wstring& temp,
                     const std::function<void(int start)>& atToolStart, std::unique_ptr<ProgramRun>& run) {
    const PausedTool tool;
    ASSERT_TRUE(tool) << "the paused tool's events cannot be made";
    run = startUpdater(program, temp);
    ASSERT_NE(run, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, confirmText(folder), L"Install", Answer::Ok));
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("tool start " + std::to_string(start));
        if (!tool.hasStarted()) {
            // Asks without waiting what the updater is doing, only to explain the failure.
            const Event shown = run->next(0);
            FAIL() << "the tool did not start; the updater: "
                   << (shown.kind == Event::Kind::Window ? show(describe(shown.screen)) : show(shown.detail));
        }
        ASSERT_NO_FATAL_FAILURE(atToolStart(start));
        ASSERT_TRUE(tool.letRun());
    }
}

// This end differs from a completed install: the notice is closed in the same way, but the exit
// code is -1, not 0.
void runEndsAtNotice(const std::wstring& program, const std::wstring& temp, const std::wstring& notice) {
    std::unique_ptr<ProgramRun> run = startUpdater(program, temp);
    ASSERT_NE(run, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, notice, nullptr, Answer::Cancel));
    ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0xFFFFFFFFu));
}

void runFindsUpdated(const std::wstring& program, const std::wstring& folder, const std::wstring& temp) {
    runEndsAtNotice(program, temp, alreadyUpdatedText(folder));
}

void runFindsRestartPending(const std::wstring& program, const std::wstring& folder, const std::wstring& temp) {
    runEndsAtNotice(program, temp, restartFirstText(folder));
}

// The call returns 0 on failure and the size needed when the buffer is too small; both give an
// empty text.
std::wstring windowsTemp() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(windows) + L"\\Temp";
}

// Wine's ntdll exports wine_get_version, which the ntdll of Windows does not have.
bool onWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring workspaceParent(const std::wstring& temp) { return onWine() ? windowsTemp() : temp; }

// The process id and a counter keep waits apart, also between test processes running side by side:
// the second wait of process 1234 uses "kiv-e2e-step-1234-2-arrived" and
// "kiv-e2e-step-1234-2-continue".
StepWait::StepWait() {
    static int waits = 0;
    const std::wstring name =
        L"kiv-e2e-step-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++waits);
    arrivedName_ = name + L"-arrived";
    mayGoOnName_ = name + L"-continue";
    // Both events are manual-reset and stay set: an arrival can be seen by more than one wait, and
    // leave to go on is not lost if it is given early.
    arrived_ = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, arrivedName_.c_str()));
    mayGoOn_ = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, mayGoOnName_.c_str()));
}

// Only names are passed on, and a named event lasts only while a handle to it is open, so this
// object must outlive the run's use of them.
std::vector<std::pair<std::wstring, std::wstring>> StepWait::variables() const {
    return {{L"KIV_TEST_ARRIVED", arrivedName_}, {L"KIV_TEST_CONTINUE", mayGoOnName_}};
}

// `instead` is written only on failure. The unsigned subtraction of tick counts stays right when
// the counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool StepWait::hasArrived(ProgramRun& run, std::wstring& instead, DWORD timeoutMs) const {
    // In slices, so that a run that shows a box or ends instead is seen at once.
    for (const DWORD started = ::GetTickCount(); ::GetTickCount() - started < timeoutMs;) {
        if (::WaitForSingleObject(arrived_.get(), 50) == WAIT_OBJECT_0) return true;
        const Event event = run.next(0);
        if (event.kind == Event::Kind::Window) {
            instead = L"it showed " + describe(event.screen);
            return false;
        }
        if (event.kind == Event::Kind::Exited) {
            instead = L"it ended with " + std::to_wstring(event.exitCode);
            return false;
        }
    }
    instead = L"it did not arrive within " + std::to_wstring(timeoutMs) + L" ms";
    return false;
}

// The suffix is taken from the last dot, so "ui\a.dll.kivnew" counts as ".kivnew". The journal and
// its mark are compared with the whole relative name and so count only at the top of the
// installation.
std::vector<std::wstring> transactionLeftovers(const std::wstring& installation) {
    std::vector<std::wstring> left;
    for (const auto& entry : readTree(installation)) {
        const std::wstring& name = entry.first;
        const size_t dot = name.find_last_of(L'.');
        const std::wstring suffix = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
        if (suffix == L".kivnew" || suffix == L".kivold" || suffix == L".kivadded" || name == L"kiv_update.journal" ||
            name == L"kiv_update.committed") {
            left.push_back(name);
        }
    }
    return left;
}

// Replaces an existing file. True only if every byte was written; empty `bytes` leave an empty
// file.
bool writeFile(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::vector<std::wstring> topLevelNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : readTree(folder)) {
        const size_t separator = entry.first.find(L'\\');
        // Keeps "a.txt", which has no separator, and "ui\", whose first separator is its last
        // character, but not "ui\b.js".
        if (separator == std::wstring::npos || separator == entry.first.size() - 1) names.push_back(entry.first);
    }
    return names;
}

void installWaitingAtStep(const std::wstring& program, const std::wstring& folder, const std::wstring& temp,
                          const std::wstring& rules, const std::function<void()>& atStep, const std::wstring& box) {
    // Declared before the run, so that the run's object is destroyed first and the events stay
    // open as long as it exists.
    const StepWait wait;
    ASSERT_TRUE(wait) << "the step's events cannot be made";
    std::vector<std::pair<std::wstring, std::wstring>> variables = wait.variables();
    variables.emplace_back(L"KIV_TEST_STEPS", rules);
    std::unique_ptr<ProgramRun> run = startUpdater(program, temp, variables);
    ASSERT_NE(run, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, confirmText(folder), L"Install", Answer::Ok));
    std::wstring instead;
    ASSERT_TRUE(wait.hasArrived(*run, instead))
        << "the run did not reach the step of " << show(rules) << ": " << show(instead);
    // The updater is held at the step meanwhile. A fatal failure here returns without letting it
    // go on.
    ASSERT_NO_FATAL_FAILURE(atStep());
    ASSERT_TRUE(wait.letGo());
    ASSERT_NO_FATAL_FAILURE(expectErrorBox(*run, box, temp));
}

std::vector<std::wstring> pendingRenamesUnder(const std::wstring& folder) {
    const auto lower = [](std::wstring text) {
        for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
        return text;
    };
    std::vector<std::wstring> under;
    for (const std::wstring& entry : pendingRenames()) {
        if (lower(entry).find(lower(folder)) != std::wstring::npos) under.push_back(entry);
    }
    return under;
}

void expectTree(const TreeContents& expected, const std::wstring& folder, const char* what) {
    const std::vector<std::wstring> differences = treeDifferences(expected, readTree(folder));
    EXPECT_TRUE(differences.empty()) << "the installation is not " << what << ": " << show(differences);
}

}  // namespace kiv::e2e
