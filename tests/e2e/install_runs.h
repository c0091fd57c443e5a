#pragma once
// Runs of the real updater for the end-to-end tests of the install stage: where the builds and
// release trees are, one run answered prompt by prompt, and the checks of what it left.
//
// Paths come from the environment that tests/e2e/CMakeLists.txt sets:
//   KIV_E2E_UPDATER, KIV_E2E_DAMAGED_UPDATER  the product, and the build whose first patch is damaged
//   KIV_E2E_BROKEN_TOOL_UPDATER              the build whose delta tool cannot be started
//   KIV_E2E_STEPS_UPDATER                    the build whose install steps KIV_TEST_STEPS can end, refuse or hold
//   KIV_E2E_PAUSED_TOOL_UPDATER              the build whose delta tool waits for the test at each start
//   KIV_E2E_ATTACKER_TOOL                    a program that leaves "attacker ran" beside itself
//   KIV_E2E_BUSY_SCANNER                     a program that holds every new file a while (busy_scanner.cpp)
//   KIV_E2E_RELEASE_10, KIV_E2E_RELEASE_11    the release trees
//   KIV_E2E_WORK                              a scratch folder that each scenario empties and fills
//   KIV_E2E_VOLUMES                           the small volumes that small_volumes.sh mounts

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/wine_path.h"

namespace kiv::e2e {

struct Environment {
    std::wstring updater = winePathFromEnvironment("KIV_E2E_UPDATER");
    std::wstring damagedUpdater = winePathFromEnvironment("KIV_E2E_DAMAGED_UPDATER");
    std::wstring brokenToolUpdater = winePathFromEnvironment("KIV_E2E_BROKEN_TOOL_UPDATER");
    std::wstring stepsUpdater = winePathFromEnvironment("KIV_E2E_STEPS_UPDATER");
    std::wstring pausedToolUpdater = winePathFromEnvironment("KIV_E2E_PAUSED_TOOL_UPDATER");
    std::wstring attackerTool = winePathFromEnvironment("KIV_E2E_ATTACKER_TOOL");
    std::wstring busyScanner = winePathFromEnvironment("KIV_E2E_BUSY_SCANNER");
    std::wstring release10 = winePathFromEnvironment("KIV_E2E_RELEASE_10");
    std::wstring release11 = winePathFromEnvironment("KIV_E2E_RELEASE_11");
    std::wstring work = winePathFromEnvironment("KIV_E2E_WORK");
    std::wstring volumes = winePathFromEnvironment("KIV_E2E_VOLUMES");
};

const Environment& environment();

// The error box's first line when the workspace cannot be made; the workspace path follows it.
extern const std::wstring createFailed;
// Stands in an expected error box for the path of the run's workspace: the temporary folder and
// a GUID's text, which the test cannot know before the run.
extern const std::wstring workspacePlaceholder;

// The system's words for an error, as a failure's box gives them: FormatMessageW's text on one
// line, with `name` for its "%1".
std::wstring systemText(DWORD error, const std::wstring& name = L"the file");
// A failure's box: its first line, a blank line, the file it failed on and the reason.
std::wstring failureBox(const std::wstring& message, const std::wstring& file, const std::wstring& reason);

std::string show(const std::wstring& text);
std::string show(const std::vector<std::wstring>& lines);

// The braced text of a GUID as StringFromGUID2 writes it.
bool isGuidText(const std::wstring& text);

struct RunExpectation {
    std::wstring folder;          // the folder the prompts must name
    bool productRunning = false;  // the close-the-product question comes after the welcome
    // Empty: the completion notice, then exit code 0. Otherwise the error box's text, then -1;
    // `workspacePlaceholder` in it stands for the workspace in `temp`.
    std::wstring failure;
    std::wstring temp;
    // Further variables of the updater's environment, beside TMP and TEMP.
    std::vector<std::pair<std::wstring, std::wstring>> variables;
    // Called while the confirm question is on the screen, before it is answered: by then the run
    // has finished whatever an earlier run left.
    std::function<void()> atConfirm;
};

// From now on every OK and Cancel of the runs below is given as a message to the button, not as
// a click (see Answer::OkMessage), so that runs can go on side by side on one screen.
void answerByMessages();

// The next window is the prompt with this text and OK caption (null: a notice, with only its
// Close button), and gets this answer.
void expectPrompt(ProgramRun& run, const std::wstring& text, const wchar_t* okCaption, Answer answer,
                  const std::function<void()>& beforeAnswer = {});
// The program ends next, with this exit code, within `timeoutMs`.
void expectExit(ProgramRun& run, DWORD exitCode, DWORD timeoutMs = defaultTimeoutMs);

// How long a run that the steps build ends at "decoding" may take to end: the build waits up to a
// minute for the tool to begin writing (tests/e2e/install_step_hooks.cpp), which the tool's start
// under Wine on a loaded machine can take well past the usual wait; the test waits longer still.
constexpr DWORD cutAtDecodingTimeoutMs = 90000;

// Starts an updater with `temp` as its temporary folder and the variables given, in the work
// folder.
std::unique_ptr<ProgramRun> startUpdater(const std::wstring& program, const std::wstring& temp,
                                         std::vector<std::pair<std::wstring, std::wstring>> variables = {});

// Welcome, the close-the-product question if it is expected, the confirm question answered with
// "Install", and then the end the expectation names.
void runInstall(const std::wstring& program, const RunExpectation& expected);
// A run that ends at a notice, closed, after the welcome question.
void runEndsAtNotice(const std::wstring& program, const std::wstring& temp, const std::wstring& notice);
// A later run over an updated installation ends at the already-updated notice.
void runFindsUpdated(const std::wstring& program, const std::wstring& folder, const std::wstring& temp);
// A run while Windows has yet to put files of the installation back ends at the notice that
// says so.
void runFindsRestartPending(const std::wstring& program, const std::wstring& folder, const std::wstring& temp);

// The Windows folder's Temp, where the updater makes its workspace when the temporary folder
// cannot keep it private.
std::wstring windowsTemp();
bool onWine();
// Where the updater's workspace lies for this temporary folder. Wine keeps no descriptor given to
// a new folder and reads back a default one, so under Wine no workspace counts as private in the
// temporary folder, and every run makes it in the Windows folder's Temp; on Windows, on a local
// disk that keeps descriptors, it stays in the temporary folder.
std::wstring workspaceParent(const std::wstring& temp);

// A run of the paused tool build `program` with `temp` as its temporary folder: the welcome
// and the confirm question for `folder` answered, then at each of the delta tool's two starts
// (numbered 1 and 2) `atToolStart` while the tool waits, before the tool may run. `run` is then
// at the window that follows.
void runPausedUpdate(const std::wstring& program, const std::wstring& folder, const std::wstring& temp,
                     const std::function<void(int start)>& atToolStart, std::unique_ptr<ProgramRun>& run);

// The next window is an error box with this text (`workspacePlaceholder` in it standing for the
// workspace of a run with this temporary folder), which is then dismissed, and the program ends
// with exit code -1.
void expectErrorBox(ProgramRun& run, const std::wstring& text, const std::wstring& temp = L"");

// The test's side of the steps build's "wait" rule: the events that the run sets on arriving at
// the step and waits for there, named for this one wait of this test process.
class StepWait {
public:
    StepWait();
    explicit operator bool() const { return arrived_ && mayGoOn_; }
    // KIV_TEST_ARRIVED and KIV_TEST_CONTINUE, for the run's environment.
    std::vector<std::pair<std::wstring, std::wstring>> variables() const;
    // Waits until the run is at the step; false, with what the run did instead in `instead`,
    // when it opened a window or ended first, or did not arrive within `timeoutMs`.
    bool hasArrived(ProgramRun& run, std::wstring& instead, DWORD timeoutMs = 3 * defaultTimeoutMs) const;
    // Set once the run is at the step.
    HANDLE arrival() const { return arrived_.get(); }
    bool letGo() const { return ::SetEvent(mayGoOn_.get()) != 0; }

private:
    std::wstring arrivedName_, mayGoOnName_;
    UniqueHandle arrived_, mayGoOn_;
};

// A run of the steps build `program` with `temp` as its temporary folder and the rules `rules`,
// one of them a "wait": the welcome and the confirm question for `folder` answered, `atStep` run
// while the run waits at that step, and then the error box `box` (see expectErrorBox).
void installWaitingAtStep(const std::wstring& program, const std::wstring& folder, const std::wstring& temp,
                          const std::wstring& rules, const std::function<void()>& atStep, const std::wstring& box);

// The names of the transaction that a run left in the installation and its ui: new, kept and
// added files, the journal and its committed mark.
std::vector<std::wstring> transactionLeftovers(const std::wstring& installation);

// The moves left to the restart that name a file under `folder`. The unit tests of the restart
// check write moves of their own into the same registry value while the tests that run beside
// them look (they name "C:\Program Files\Kiv 1.0", never a test's work folder).
std::vector<std::wstring> pendingRenamesUnder(const std::wstring& folder);

bool writeFile(const std::wstring& path, const std::string& bytes);
// The names at the top of a folder; a folder's name ends in a backslash.
std::vector<std::wstring> topLevelNames(const std::wstring& folder);
// The folder holds exactly the files expected, byte for byte; `what` names the expectation.
void expectTree(const TreeContents& expected, const std::wstring& folder, const char* what);

}  // namespace kiv::e2e
