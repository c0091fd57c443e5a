#include "app/install_stage.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "app/install_steps.h"
#include "app/install_transaction.h"
#include "app/update_manifest.h"
#include "digest/file_digest.h"
#include "discovery/release_digests.h"
#include "payload/patch_runner.h"
#include "payload/payload_digests.h"
#include "payload/payload_store.h"
#include "ui/error_box.h"
#include "ui/failure_text.h"
#include "util/busy_wait.h"
#include "util/final_path.h"
#include "util/guid_text.h"
#include "util/held_file.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/private_folder.h"
#include "util/unique_handle.h"

namespace kiv {

namespace {

constexpr int workspaceAttemptLimit = 100;

const wchar_t copyFailedText[] = L"Unable to copy files, please make sure Kiv is not running.";
const wchar_t digestMismatchText[] = L"Error applying diffs - md5 mismatch";
// Said below the failure when the undo could not put everything back now: what it could not,
// why, and what puts it back. Nothing is ever left for Windows to do at its restart.
const wchar_t notYetRestoredText[] = L"\n\nNot yet put back:\n";
const wchar_t restoredNextRunText[] = L"\nThe installation will be restored the next time this updater is run.";

// A digest's text (plain ASCII) as the user reads it.
std::wstring wideText(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Less room than any write of the tool's takes.
constexpr ULONGLONG noRoomBytes = 1 << 20;

bool hasNoRoomLeft(const std::wstring& folder) {
    ULARGE_INTEGER available{}, total{}, free{};
    return ::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free) && available.QuadPart < noRoomBytes;
}

std::wstring digestReason(const std::string& digest, const char* expected) {
    return L"The file rebuilt from it has the MD5 digest " + wideText(digest) + L", not " + wideText(expected) + L".";
}

// Every file that the update installs, in the manifest's order; the main library, the first
// row's, by which the state check tells an updated installation, is switched last.
std::vector<InstallTransaction::Target> installTargets() {
    const std::wstring stateLibrary = UpdateManifest::patchEntries.front().targetName;
    std::vector<InstallTransaction::Target> all;
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        all.push_back({L"", entry.targetName, entry.targetName == stateLibrary});
    }
    for (const FileEntry& entry : UpdateManifest::fileEntries) all.push_back({entry.subfolder, entry.fileName, false});
    return all;
}

// What a failure in the installation folder says: the copy message, the file and the reason that
// the transaction met, and `after` what became of the installation where that needs saying.
std::wstring copyFailure(const Failure& problem) { return failureText(copyFailedText, problem); }

// What a box adds once the run is undone: nothing where everything is put back; otherwise the
// file that is not yet, why, and that the next run puts it back.
std::wstring afterUndo(InstallTransaction::RollBack undone, const Failure& problem) {
    if (undone == InstallTransaction::RollBack::Done) return std::wstring();
    return notYetRestoredText + withoutLongPathPrefix(problem.file) + L"\n" + reasonFor(problem) + restoredNextRunText;
}

// Deletes a file of the workspace by its path, waiting while another program (a scanner, an
// indexer) holds it for a moment, as long as `wait` allows.
bool deleteWhileBusy(const std::wstring& path, const BusyWait& wait) {
    const DWORD error = wait.whileBusy([&] { return ::DeleteFileW(path.c_str()) ? ERROR_SUCCESS : ::GetLastError(); },
                                       [](DWORD code) { return code == ERROR_SHARING_VIOLATION; });
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

// The room on the volume that holds a folder, as far as the system tells: its root, its size
// (which tells two volumes apart where the system gives one drive to both, as Wine does to every
// Unix file system under a drive), the bytes free for this process and its cluster.
struct VolumeRoom {
    std::wstring root;
    ULONGLONG total = 0;
    ULONGLONG free = 0;
    ULONGLONG cluster = 0;
    bool known() const { return cluster != 0; }
    bool sameVolume(const VolumeRoom& other) const {
        return sameTextIgnoringCase(root, other.root) && total == other.total;
    }
};

VolumeRoom roomOn(const std::wstring& folder) {
    VolumeRoom room;
    std::wstring root(folder.size() + 2, L'\0');
    ULARGE_INTEGER available{}, total{};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!::GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr) ||
        !::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        return room;
    }
    root.resize(std::wcslen(root.c_str()));
    room.root = withoutLongPathPrefix(root);
    room.total = total.QuadPart;
    room.free = available.QuadPart;
    room.cluster = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
    // Every file system's cluster is a power of two; one that were not would count as 64 KiB,
    // which rounds no file down.
    if ((room.cluster & (room.cluster - 1)) != 0) room.cluster = 64 * 1024;
    return room;
}

// Megabytes to one decimal, rounded up (what is needed) or down (what is free), so that the two
// never read alike where one falls short of the other.
std::wstring megabytes(ULONGLONG bytes, bool up) {
    const auto tenths = static_cast<unsigned long>((bytes * 10 + (up ? (1u << 20) - 1 : 0)) >> 20);
    return decimalText(tenths / 10) + L"." + decimalText(tenths % 10);
}

std::wstring noRoomText(const VolumeRoom& room, ULONGLONG needed) {
    return L"There is not enough room on " + room.root + L": the update needs " + megabytes(needed, true) +
           L" MB there, and " + megabytes(room.free, false) + L" MB are free.";
}

// A blob's size in the executable, 0 where it cannot be found (its write then fails on its own).
ULONGLONG blobBytes(unsigned id) {
    BlobView blob;
    return loadBlob(id, payloadType, blob) ? blob.size : 0;
}

class InstallStage {
public:
    explicit InstallStage(const HeldInstallation& installation)
        : installation_(installation), transaction_(installation, installTargets(), workspaceNames()) {}

    // What an earlier run began and could not end is undone (or, once complete, tidied away)
    // before anything else: the update then starts from the installation as it was.
    EarlierRunResult finishInterruptedUpdate() {
        switch (transaction_.finishInterruptedUpdate()) {
            case RunOutcome::Done: return {RunOutcome::Done, L""};
            case RunOutcome::AnotherRun: return {RunOutcome::AnotherRun, L""};
            case RunOutcome::StrayKept:
                return {RunOutcome::StrayKept, transaction_.problem().file.substr(installation_.folder().size())};
            case RunOutcome::Failed: break;
        }
        failAndExit(copyFailure(transaction_.problem()));
    }

    // The journal comes first, before anything else changes: a run cut short leaves nothing that
    // the next run cannot find. False when another run has begun meanwhile: nothing has changed.
    // A folder that cannot be written (a read-only volume, a folder the user may not change) is
    // told as such here, before the workspace is made.
    bool beginTransaction() {
        switch (transaction_.begin()) {
            case RunOutcome::Done: return true;
            case RunOutcome::AnotherRun: return false;
            default:
                failAndExit(failureText(copyFailedText, withoutLongPathPrefix(installation_.folder()),
                                        L"This folder cannot be written. " + reasonFor(transaction_.problem())));
        }
    }

    // The workspace: a new folder named by a GUID, that only the elevated side can change, held
    // open so that it cannot be renamed or replaced meanwhile. It lies in the temporary folder,
    // or else in the Windows folder's Temp. The journal names each folder before it is made, by
    // its parent's path as the system resolves it, so that whatever a crash leaves the next run
    // can find.
    void createWorkspace() {
        // The temporary folder is whatever the user's TMP or TEMP says. Unless its very form names
        // a folder on a local fixed disk, it is not touched at all: the elevated updater never
        // reaches a share, a device, a mapped network drive or a quoted path (which the system
        // makes relative to the current folder) for it. Such a folder, one that is missing or is
        // a file, and none at all (a workspace in the current folder would lie wherever whoever
        // started the updater chose) give way to the Windows folder's Temp, as a temporary folder
        // that cannot keep the workspace private does.
        const std::wstring temp = tempFolder();
        bool inFallback = !isLocalFixedDiskPath(temp) || !isFolder(temp);
        std::wstring parent = inFallback ? fallbackWorkspaceParent() : temp;
        if (parent.empty()) failToCreateWorkspace(temp, lastCallFailed(temp));
        for (int attempts = 0;;) {
            const std::wstring name = newGuidText();
            workspace_ = parent + name;
            if (name.empty() || isFolder(workspace_)) {
                if (++attempts == workspaceAttemptLimit) {
                    fail(L"Unable to get temporary folder name",
                         failureInWords(parent, name.empty() ? L"The system could not make a GUID to name it by."
                                                             : L"Every name tried is taken by a folder there."));
                }
                continue;
            }
            const HeldFolder held = HeldFolder::open(parent.empty() ? L"." : parent);
            std::wstring planned = held ? heldFolderPath(held.handle()) : std::wstring();
            if (planned.empty()) {
                planned = workspace_;
            } else {
                appendSeparator(planned);
                planned += name;
            }
            if (!transaction_.nameWorkspace(planned)) failInTransaction();
            if (!atInstallStep(InstallStep::Journal, std::wstring()))
                failInTransaction(lastCallFailed(installation_.folder()));
            workspaceHandle_ = createPrivateFolder(planned);
            if (!workspaceHandle_) failToCreateWorkspace(workspace_, lastCallFailed(workspace_));
            // Where the folder cannot keep it private (a volume without descriptors, a removable
            // or network drive, a descriptor not kept), the user could change a file after its
            // check: the workspace is made again in the Windows folder's Temp. That one is not
            // checked again: only administrators can change what is in that folder, so its place
            // makes it private, whatever its volume says of descriptors.
            if (!inFallback && !keepsItsDescriptor(workspaceHandle_.get())) {
                removeHeldFolder(std::move(workspaceHandle_));
                parent = fallbackWorkspaceParent();
                inFallback = true;
                if (parent.empty()) failToCreateWorkspace(workspace_, lastCallFailed(workspace_));
                continue;
            }
            // From here on the workspace is named by the held folder itself, never again by the
            // temporary folder's path: a link on that path, the user's to repoint, could
            // otherwise lead every later step (the tool started, the files installed) elsewhere.
            const std::wstring created = workspace_;
            workspace_ = heldFolderPath(workspaceHandle_.get());
            if (workspace_.empty()) {
                // Made but of no use: the folder that the updater gives up on goes again.
                const Failure failure = lastCallFailed(created);
                removeHeldFolder(std::move(workspaceHandle_));
                failToCreateWorkspace(created, failure);
            }
            appendSeparator(workspace_);
            if (!atInstallStep(InstallStep::WorkspaceMade, std::wstring()))
                failToCreateWorkspace(created, lastCallFailed(created));
            return;
        }
    }

    // Before anything is written into the workspace or the installation: room for all of it, on
    // each volume, or on the one that holds both for both. The workspace takes the tool, the
    // patches, the rebuilt libraries and the page files; the installation the new files beside
    // the ones they replace (which are kept by renames and take no more room), the markers and
    // the journal. Each file counts in whole clusters. Where the system does not tell the room,
    // the writes themselves report a full disk. A lack of room ends the run with nothing changed.
    void checkRoom() {
        const VolumeRoom scratch = roomOn(workspace_);
        const VolumeRoom target = roomOn(installation_.resolvedFolder());
        if (!scratch.known() || !target.known()) return;
        ULONGLONG inWorkspace = 0, inInstallation = 0;
        const auto add = [](ULONGLONG& total, ULONGLONG bytes, ULONGLONG cluster) {
            total += (bytes + cluster - 1) & ~(cluster - 1);
        };
        add(inWorkspace, blobBytes(UpdateManifest::deltaToolBlobId), scratch.cluster);
        for (const PatchEntry& entry : UpdateManifest::patchEntries) {
            add(inWorkspace, blobBytes(entry.blobId), scratch.cluster);
            add(inWorkspace, releasedFileBytes(entry.expectedDigest), scratch.cluster);
            add(inInstallation, releasedFileBytes(entry.expectedDigest), target.cluster);
        }
        for (const FileEntry& entry : UpdateManifest::fileEntries) {
            add(inWorkspace, blobBytes(entry.blobId), scratch.cluster);
            add(inInstallation, blobBytes(entry.blobId), target.cluster);
        }
        // The journal and a marker for every file the update may add: a cluster each at most.
        inInstallation +=
            target.cluster * (1 + UpdateManifest::fileEntries.size() + UpdateManifest::patchEntries.size());
        if (scratch.sameVolume(target)) inWorkspace += inInstallation;
        std::wstring shown = workspace_;
        stripSeparator(shown);
        if (scratch.free < inWorkspace) {
            fail(L"Unable to write xdelta to file", failureInWords(shown, noRoomText(scratch, inWorkspace)));
        }
        if (target.free < inInstallation) {
            fail(copyFailedText, failureInWords(installation_.folder(), noRoomText(target, inInstallation)));
        }
    }

    void writeDeltaTool() {
        const Failure failure = writeAndHold(UpdateManifest::deltaToolBlobId, UpdateManifest::deltaToolFileName);
        if (failure) fail(L"Unable to write xdelta to file", failure);
        if (!atInstallStep(InstallStep::ToolWritten, std::wstring())) {
            fail(L"Unable to write xdelta to file", lastCallFailed(workspace_ + UpdateManifest::deltaToolFileName));
        }
    }

    // Rebuilds one library in the workspace from the installed one and accepts it only by its
    // digest: the tool's exit code says nothing about what it wrote.
    void rebuildLibrary(const PatchEntry& entry) {
        const Failure written = writeAndHold(entry.blobId, entry.patchName);
        if (written) fail(L"Unable to extract diff files", written);

        // The installed library is held, readable but unchangeable, until its rebuilt file is
        // checked, and the tool reads it by the held folder's resolved path: what the tool reads
        // is that very file, not one that a link or a replacement put in its place.
        const std::wstring installed = installation_.folder() + entry.targetName;
        FileError error = FileError::None;
        const UniqueFile source =
            installation_.root().openFile(entry.targetName, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, error);
        if (!source) fail(digestMismatchText, lastCallFailed(installed, error));

        std::wstring sourcePath = installation_.resolvedFolder() + entry.targetName;
        std::wstring patch = workspace_ + entry.patchName;
        std::wstring target = workspace_ + entry.targetName;
        const std::wstring arguments = patchCommandLine(sourcePath, patch, target);
        const std::wstring tool = workspace_ + UpdateManifest::deltaToolFileName;
        if (!atInstallStep(InstallStep::Decoding, workspace_ + entry.targetName) || !runAndWait(tool, arguments)) {
            const Failure failure = lastCallFailed(tool);
            fail(L"Error applying diffs", tool, reasonFor(failure, UpdateManifest::deltaToolFileName));
        }

        stripQuotes(target);
        // Checked through the handle that is then held until the copy, so that the file
        // installed is the file checked.
        UniqueFile rebuilt = holdFileForReading(target);
        const Failure notOpened = rebuilt ? Failure() : lastCallFailed(installed);
        const std::string digest = rebuilt ? openFileDigest(rebuilt.get()) : std::string();
        if (rebuilt && digest == entry.expectedDigest) {
            hold(entry.targetName, std::move(rebuilt));
            if (!atInstallStep(InstallStep::Checked, entry.targetName))
                fail(digestMismatchText, lastCallFailed(installed));
            return;
        }
        // The rebuilt file is let go first: the failure's clean-up removes it with the workspace.
        const bool rebuiltAtAll = static_cast<bool>(rebuilt);
        rebuilt.reset();
        // A library that already is the one the update installs (an earlier update stopped after
        // copying it) is no source for its patch: it stays as it is. Asked only here, so that an
        // ordinary update reads no library more than it must.
        if (openFileDigest(source.get()) == entry.expectedDigest) return;
        // The tool stops where the disk is full and leaves what it wrote: the reason then is the
        // disk, not the library.
        if (hasNoRoomLeft(workspace_)) fail(digestMismatchText, Failure{target, FileError::Other, ERROR_DISK_FULL, {}});
        if (!rebuiltAtAll) {
            fail(digestMismatchText, notOpened.code == ERROR_FILE_NOT_FOUND
                                         ? failureInWords(installed, L"No library could be rebuilt from it.")
                                         : notOpened);
        }
        fail(digestMismatchText, failureInWords(installed, digestReason(digest, entry.expectedDigest)));
    }

    void writePageFile(const FileEntry& entry) {
        const Failure written = writeAndHold(entry.blobId, entry.fileName);
        if (written) fail(L"Unable to extract files", written);
        if (!atInstallStep(InstallStep::PageWritten, entry.fileName)) {
            fail(L"Unable to extract files", lastCallFailed(workspace_ + entry.fileName));
        }
    }

    // Writes each new file into the installation beside its target, from the bytes checked, and
    // flushes it; then holds every target, which fails while a program holds one or has it
    // loaded. Nothing the installation uses has changed yet.
    void stageNewFiles() {
        const std::vector<InstallTransaction::Target> all = installTargets();
        for (std::size_t n = 0; n < all.size(); ++n) {
            const HANDLE source = heldFile(all[n].name);
            if (source != INVALID_HANDLE_VALUE && !transaction_.stage(n, source)) failInTransaction();
        }
        if (!transaction_.holdTargets()) failInTransaction();
    }

    // Switches the new files in, the library by which the state check recognises an updated
    // installation last of all, and makes them last on disk. If any switch fails, the run is
    // undone, so the installation is left as it was found.
    void switchNewFilesIn() {
        if (!transaction_.switchIn() || !transaction_.commit()) failInTransaction();
    }

    // Clean-up after a complete update: whatever cannot be removed stays, and the update still
    // counts as done; the journal goes last, once nothing of the run is left to find.
    void endTransaction() {
        if (!atInstallStep(InstallStep::WorkspaceRemoved, std::wstring())) transaction_.leaveForNextRun();
        transaction_.end();
    }

    void removeWorkspace() {
        if (!removeWorkspaceFiles()) transaction_.leaveForNextRun();
    }

private:
    // A failure once the workspace exists. What is left in the workspace is nothing the user
    // would miss (the installation is as it was), so the user's own clean-up may remove it.
    // `file` is what the step failed on, `reason` why; see failureText.
    [[noreturn]] void fail(const std::wstring& message, const std::wstring& file, const std::wstring& reason) {
        failWith(failureText(message, withoutLongPathPrefix(file), reason));
    }
    [[noreturn]] void fail(const std::wstring& message, const Failure& failure) {
        failWith(failureText(message, failure));
    }
    [[noreturn]] void failInTransaction() { failWith(copyFailure(transaction_.problem())); }
    // A step of the run's own refused (the test build's): the copy message, with that reason.
    [[noreturn]] void failInTransaction(const Failure& failure) { failWith(failureText(copyFailedText, failure)); }
    // The workspace `path` could not be made, for the reason that `failure` gives.
    [[noreturn]] void failToCreateWorkspace(const std::wstring& path, Failure failure) {
        failure.file.clear();
        fail(L"Unable to create temp directory:\n" + path, failure);
    }
    // Every failure once the journal is made: the run is undone first, and the box says what
    // could not be.
    // Nothing of the run's own is left either: its workspace goes before the journal that names
    // it, and where it cannot, the journal stays for the next run to remove it. (The box removes
    // nothing; the installation is exactly as it was found, and only the updater's own scratch
    // is gone.)
    [[noreturn]] void failWith(const std::wstring& text) {
        heldFiles_.clear();
        const InstallTransaction::RollBack undone = transaction_.rollBack();
        const bool scratchGone = !workspaceHandle_ || removeWorkspaceFiles();
        transaction_.endUndo(undone == InstallTransaction::RollBack::Done && scratchGone);
        failAndExit(text + afterUndo(undone, transaction_.undoProblem()));
    }

    // Writes a blob into the workspace and holds it open, readable but unchangeable by anyone
    // else, after checking through that handle that it is what the build embedded. The failure,
    // where any of that fails (its kind None otherwise).
    Failure writeAndHold(unsigned blobId, const wchar_t* name) {
        const std::wstring path = workspace_ + name;
        if (!extractBlob(blobId, payloadType, path)) return lastCallFailed(path);
        const char* expected = expectedBlobDigest(blobId);
        UniqueFile held = holdFileForReading(path);
        if (!held) return lastCallFailed(path);
        const std::string digest = openFileDigest(held.get());
        if (expected == nullptr || digest != expected) {
            return failureInWords(
                path, L"Its MD5 digest is " + wideText(digest) + L", not that of the file this updater carries.");
        }
        hold(name, std::move(held));
        return Failure();
    }

    // Removes the workspace's files by the held folder's own path, then the folder through its
    // handle, never by a path. A workspace that cannot be removed now is the next run's to
    // remove, which the journal lets it find; it is never left to the restart, which would remove
    // it by a path through the user's temporary folder, where a link could lead the removal
    // elsewhere. False when something of it is left.
    bool removeWorkspaceFiles() {
        heldFiles_.clear();
        const BusyWait wait;
        for (const std::wstring& name : workspaceNames()) deleteWhileBusy(workspace_ + name, wait);
        return removeHeldFolder(std::move(workspaceHandle_));
    }

    void hold(const std::wstring& name, UniqueFile file) { heldFiles_.emplace_back(name, std::move(file)); }

    // The workspace file of that name, held since its check, or INVALID_HANDLE_VALUE.
    HANDLE heldFile(const std::wstring& name) const {
        for (const auto& [heldName, file] : heldFiles_) {
            if (heldName == name) return file.get();
        }
        return INVALID_HANDLE_VALUE;
    }

    // What a run writes into its workspace.
    static std::vector<std::wstring> workspaceNames() {
        std::vector<std::wstring> names = {UpdateManifest::deltaToolFileName};
        for (const PatchEntry& entry : UpdateManifest::patchEntries) {
            names.push_back(entry.patchName);
            names.push_back(entry.targetName);
        }
        for (const FileEntry& entry : UpdateManifest::fileEntries) names.push_back(entry.fileName);
        return names;
    }

    const HeldInstallation& installation_;
    std::wstring workspace_;  // the held folder's own path, ending in a backslash
    UniqueFile workspaceHandle_;
    // Workspace files by name, each held since its check.
    std::vector<std::pair<std::wstring, UniqueFile>> heldFiles_;
    InstallTransaction transaction_;
};

}  // namespace

std::vector<std::wstring> subfoldersTheUpdateChanges() {
    std::vector<std::wstring> names;
    for (const FileEntry& entry : UpdateManifest::fileEntries) {
        if (*entry.subfolder != L'\0' && std::find(names.begin(), names.end(), entry.subfolder) == names.end()) {
            names.push_back(entry.subfolder);
        }
    }
    return names;
}

std::vector<std::wstring> filesTheUpdateChanges() {
    std::vector<std::wstring> names = InstallTransaction::journalNames();
    for (const InstallTransaction::Target& target : installTargets()) {
        for (const std::wstring& name : InstallTransaction::namesFor(target)) names.push_back(name);
    }
    return names;
}

EarlierRunResult finishEarlierRun(const HeldInstallation& installation) {
    return InstallStage(installation).finishInterruptedUpdate();
}

RunOutcome runInstallation(const HeldInstallation& installation) {
    InstallStage run(installation);
    // Another run may have begun, or ended badly, since the state was checked.
    const EarlierRunResult earlier = run.finishInterruptedUpdate();
    if (earlier.what == RunOutcome::AnotherRun) return RunOutcome::AnotherRun;
    if (earlier.what == RunOutcome::StrayKept) {
        failAndExit(failureText(copyFailedText, withoutLongPathPrefix(installation.folder() + earlier.file),
                                systemReason(ERROR_FILE_EXISTS)));
    }
    if (!run.beginTransaction()) return RunOutcome::AnotherRun;
    run.createWorkspace();
    run.checkRoom();
    run.writeDeltaTool();

    // Nothing in the installation changes until both libraries are rebuilt and verified and
    // every page file is written.
    for (const PatchEntry& entry : UpdateManifest::patchEntries) run.rebuildLibrary(entry);
    for (const FileEntry& entry : UpdateManifest::fileEntries) run.writePageFile(entry);

    run.stageNewFiles();
    run.switchNewFilesIn();
    run.removeWorkspace();
    run.endTransaction();
    return RunOutcome::Done;
}

}  // namespace kiv
