#include "app/update_flow.h"

#include <windows.h>

#include <string>

#include "app/held_installation.h"
#include "app/install_stage.h"
#include "discovery/install_locator.h"
#include "discovery/install_state.h"
#include "discovery/pending_restart.h"
#include "ui/failure_text.h"
#include "ui/message_dialog.h"
#include "util/path_text.h"

namespace kiv {

namespace {

const wchar_t productWindowClass[] = L"KivMainWindow";

const wchar_t welcomeText[] = L"This program will update a Kiv version 1.0 installation to version 1.1\r\n";
const wchar_t closeProductText[] = L"Please close any currently running instances of Kiv before proceeding.";
const wchar_t notFoundText[] =
    L"Unable to determine install path.\n\n"
    L"Please copy the updater to the Kiv installation folder and run it from there.";
const wchar_t completedText[] = L"Update to Kiv version 1.1 completed.";

// Every text that names the folder is built by this one function, rather than by code of its
// own in each: the updater's size is held to a budget.
std::wstring aroundFolder(const wchar_t* before, const std::wstring& folder, const wchar_t* after) {
    std::wstring text(before);
    text += folder;
    text += after;
    return text;
}

const wchar_t foundIn[] = L"Installation found in:\n";

std::wstring alreadyUpdatedText(const std::wstring& folder) {
    return aroundFolder(foundIn, folder, L"\n\nThis installation has already been updated to v1.1");
}

std::wstring restartFirstText(const std::wstring& folder) {
    return aroundFolder(L"Windows must restart before this installation can be updated:\n", folder,
                        L"\n\nPlease restart Windows, then run this updater again.");
}

// Said of what the update refuses to change: a link, or a file that is also another file, could
// lead its writes out of the installation; of what the system would not describe or list, nobody
// knows, and the system's reason follows.
std::wstring refusedItemText(const std::wstring& folder, const RefusedItem& item) {
    std::wstring what = item.name.empty() ? std::wstring(L"the folder") : item.name;
    if (what.back() == L'\\') what.pop_back();
    const wchar_t* kind = item.kind == RefusedItem::Kind::Folder      ? L" is a folder, not a file."
                          : item.kind == RefusedItem::Kind::File      ? L" is a file, not a folder."
                          : item.kind == RefusedItem::Kind::HardLink  ? L" is a hard link."
                          : item.kind == RefusedItem::Kind::Unchecked ? L" could not be checked."
                                                                      : L" is a link.";
    std::wstring text = aroundFolder(foundIn, folder, L"\n\nIt cannot be updated: ") + what + kind;
    if (item.kind == RefusedItem::Kind::Unchecked && item.code != ERROR_SUCCESS) text += L" " + systemReason(item.code);
    return text;
}

// Said while another run updates the same folder (a second start of the updater): the two must
// never work on one installation at once.
std::wstring anotherUpdateText(const std::wstring& folder) {
    return aroundFolder(foundIn, folder,
                        L"\n\nAnother update is under way: please run this updater again once it has ended.");
}

// Said of a kept file that no journal accounts for, beside the file it was kept for: it may be the
// only copy of something the user needs, so the update neither removes nor replaces it.
std::wstring strayKeptText(const std::wstring& folder, const std::wstring& name) {
    return aroundFolder(foundIn, folder, L"\n\nIt cannot be updated while ") + name +
           L" is there: please move it elsewhere.";
}

// Said of an installation that was found but cannot be read or held (a program holds it without
// sharing, access is denied): the advice to copy the updater elsewhere could not help.
std::wstring unreadableText(const std::wstring& folder, const wchar_t* what, DWORD error) {
    return aroundFolder(foundIn, folder, L"\n\nIt cannot be updated: ") + what + L" could not be read. " +
           systemReason(error);
}

std::wstring confirmText(const std::wstring& folder) {
    return aroundFolder(L"Version 1.0 installation found in:\n", folder,
                        L"\n\nPress Install to update this installation to version 1.1");
}

// A question: only OK is consent. Cancel, Escape, the close box and a dialog that could not be
// shown at all are refusals. Texts travel as pointers, which cost no code at each call as a text
// made there would.
bool userAgrees(const wchar_t* text, const wchar_t* okCaption = L"") {
    MessageDialog question(text, okCaption, false);
    return question.showModal(::GetActiveWindow()) == IDOK;
}

void tellUser(const wchar_t* text) {
    NoticeDialog notice(text);
    notice.showModal(::GetActiveWindow());
}

// One look only: the product may still be running, or be started again, later in the run.
bool productIsRunning() { return ::FindWindowW(productWindowClass, nullptr) != nullptr; }

}  // namespace

int runUpdate() {
    if (!userAgrees(welcomeText)) return exitFailure;

    if (productIsRunning() && !userAgrees(closeProductText)) return exitFailure;

    InstallLocation installation = resolveInstallFolder();
    if (installation.state == InstallState::NotFound) {
        if (installation.unreadable == ERROR_SUCCESS) {
            tellUser(notFoundText);
        } else {
            tellUser(unreadableText(installation.folder, mainLibraryName, installation.unreadable).c_str());
        }
        return exitFailure;
    }
    // From here to the end of the run the folder is held, and its state is checked again through
    // it: nothing can be put in its place meanwhile.
    std::wstring folder = installation.folder;
    appendSeparator(folder);
    const HeldInstallation held = HeldInstallation::open(folder, subfoldersTheUpdateChanges());
    const RefusedItem refused = held.firstRefusedItem(filesTheUpdateChanges());
    if (!held) {
        tellUser((refused ? refusedItemText(installation.folder, refused)
                          : unreadableText(installation.folder, L"the folder", held.openError()))
                     .c_str());
        return exitFailure;
    }
    DWORD unreadable = ERROR_SUCCESS;
    InstallState state = classifyFolder(held.resolvedFolder(), &unreadable);
    if (state == InstallState::NotFound) {
        if (unreadable == ERROR_SUCCESS) {
            tellUser(notFoundText);
        } else {
            tellUser(unreadableText(installation.folder, mainLibraryName, unreadable).c_str());
        }
        return exitFailure;
    }
    // What Windows puts back at its restart would undo an update made now, or one that a
    // notice reported as done.
    if (restartWillChange(installation.folder) || restartWillChange(held.resolvedFolder())) {
        tellUser(restartFirstText(installation.folder).c_str());
        return exitFailure;
    }
    // What an earlier run left is finished first, so that the state the prompts name is the one
    // the installation is in: an update cut short is undone, one that was complete is tidied.
    // Nothing is changed where the installation holds something the update refuses (the notice
    // below says so).
    if (!refused) {
        const EarlierRunResult earlier = finishEarlierRun(held);
        if (earlier.what == RunOutcome::AnotherRun) {
            tellUser(anotherUpdateText(installation.folder).c_str());
            return exitFailure;
        }
        if (earlier.what == RunOutcome::StrayKept) {
            tellUser(strayKeptText(installation.folder, earlier.file).c_str());
            return exitFailure;
        }
        state = classifyFolder(held.resolvedFolder());
        if (state == InstallState::NotFound) {
            tellUser(notFoundText);
            return exitFailure;
        }
    }
    if (state == InstallState::AlreadyUpdated) {
        tellUser(alreadyUpdatedText(installation.folder).c_str());
        return exitFailure;
    }
    if (refused) {
        tellUser(refusedItemText(installation.folder, refused).c_str());
        return exitFailure;
    }
    if (!userAgrees(confirmText(installation.folder).c_str(), L"Install")) return exitFailure;

    if (runInstallation(held) == RunOutcome::AnotherRun) {
        tellUser(anotherUpdateText(installation.folder).c_str());
        return exitFailure;
    }

    tellUser(completedText);
    return exitSuccess;
}

}  // namespace kiv
