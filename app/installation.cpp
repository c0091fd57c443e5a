#include "app/installation.h"

#include <windows.h>
#include <objbase.h>
#include <rpc.h>

#include <vector>

#include "app/install_steps.h"
#include "app/install_transaction.h"
#include "app/update_manifest.h"
#include "digest/file_digest.h"
#include "payload/patch_runner.h"
#include "payload/payload_digests.h"
#include "payload/payload_store.h"
#include "ui/error_box.h"
#include "util/path_text.h"
#include "util/private_folder.h"
#include "util/unique_handle.h"

namespace kiv {

namespace {

constexpr int workspaceAttemptLimit = 100;

const wchar_t copyFailedText[] = L"Unable to copy files, please make sure Kiv is not running.";
// Added when a file could not be put back at once and Windows will do it when it restarts, and
// when not even that could be arranged.
const wchar_t restoredAtRestartText[] = L"\n\nThe installation will be restored when Windows restarts.";
const wchar_t notRestoredText[] =
    L"\n\nNot every file of the installation could be put back. The next run of this updater puts "
    L"them back.";

// A fresh GUID in its braced text form, or an empty text when none could be made. A locally
// unique GUID is as good as any for a folder name.
std::wstring newGuidText() {
    UUID guid{};
    const RPC_STATUS status = ::UuidCreate(&guid);
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return std::wstring();
    wchar_t text[128] = {};
    ::StringFromGUID2(guid, text, 128);
    return text;
}

class InstallationRun {
public:
    explicit InstallationRun(const std::wstring& installFolder)
        : installFolder_(installFolder), transaction_(installFolder, targets(), workspaceNames()) {}

    // What an earlier run began and could not end is undone (or, once complete, tidied away)
    // before anything else: the update then starts from the installation as it was.
    void finishInterruptedUpdate() {
        if (!transaction_.openFolders() || !transaction_.finishInterruptedUpdate()) failAndExit(copyFailedText);
    }

    // The workspace: a new folder named by a GUID, that only the elevated side can change, held
    // open so that it cannot be renamed or replaced meanwhile. It lies in the temporary folder;
    // when the system gives none, its name is the GUID text alone, and so it lies in the
    // current folder.
    void createWorkspace() {
        std::wstring parent = tempFolder();
        bool inFallback = false;
        for (int attempts = 0;;) {
            const std::wstring name = newGuidText();
            workspace_ = parent + name;
            if (name.empty() || isFolder(workspace_)) {
                if (++attempts == workspaceAttemptLimit) failAndExit(L"Unable to get temporary folder name");
                continue;
            }
            workspaceHandle_ = createPrivateFolder(workspace_);
            if (!workspaceHandle_) failAndExit(L"Unable to create temp directory:\n" + workspace_);
            // Where the folder cannot keep it private (a volume without descriptors, a removable
            // or network drive, a descriptor not kept), the user could change a file after its
            // check: the workspace is made again in the Windows folder's Temp. That one is not
            // checked again: only administrators can change what is in that folder, so its place
            // makes it private, whatever its volume says of descriptors.
            if (!inFallback && !keepsItsDescriptor(workspaceHandle_.get())) {
                removeHeldFolder(std::move(workspaceHandle_));
                parent = fallbackWorkspaceParent();
                inFallback = true;
                if (parent.empty()) failAndExit(L"Unable to create temp directory:\n" + workspace_);
                continue;
            }
            // From here on the workspace is named by the held folder itself, never again by the
            // temporary folder's path: a link on that path, the user's to repoint, could
            // otherwise lead every later step (the tool started, the files installed) elsewhere.
            const std::wstring created = workspace_;
            workspace_ = heldFolderPath(workspaceHandle_.get());
            if (workspace_.empty()) {
                releaseFolderToUser(workspaceHandle_.get());
                failAndExit(L"Unable to create temp directory:\n" + created);
            }
            appendSeparator(workspace_);
            return;
        }
    }

    // The journal names the workspace, so that a run cut short leaves nothing the next run
    // cannot find.
    void beginTransaction() {
        if (!transaction_.begin(workspace_, folderIdentity(workspaceHandle_.get()))) fail(copyFailedText);
        atInstallStep(L"journal", std::wstring());
    }

    void writeDeltaTool() {
        if (!writeAndHold(UpdateManifest::deltaToolBlobId, UpdateManifest::deltaToolFileName)) {
            fail(L"Unable to write xdelta to file");
        }
        atInstallStep(L"tool written", std::wstring());
    }

    // Rebuilds one library in the workspace from the installed one and accepts it only by its
    // digest: the tool's exit code says nothing about what it wrote.
    void rebuildLibrary(const PatchEntry& entry) {
        if (!writeAndHold(entry.blobId, entry.patchName)) fail(L"Unable to extract diff files");

        std::wstring source = installFolder_ + entry.targetName;
        std::wstring patch = workspace_ + entry.patchName;
        std::wstring target = workspace_ + entry.targetName;
        const std::wstring arguments = patchCommandLine(source, patch, target);
        atInstallStep(L"decoding", workspace_ + entry.targetName);
        if (!runAndWait(workspace_ + UpdateManifest::deltaToolFileName, arguments)) {
            fail(L"Error applying diffs");
        }

        stripQuotes(target);
        // Checked through the handle that is then held until the copy, so that the file
        // installed is the file checked.
        UniqueFile rebuilt = holdFileForReading(target);
        if (rebuilt && openFileDigest(rebuilt.get()) == entry.expectedDigest) {
            hold(entry.targetName, std::move(rebuilt));
            atInstallStep(L"checked", entry.targetName);
            return;
        }
        // A library that already is the one the update installs (an earlier update stopped after
        // copying it) is no source for its patch: it stays as it is. Asked only here, so that an
        // ordinary update reads no library more than it must.
        stripQuotes(source);
        if (fileDigest(source) == entry.expectedDigest) return;
        fail(L"Error applying diffs - md5 mismatch");
    }

    void writePageFile(const FileEntry& entry) {
        if (!writeAndHold(entry.blobId, entry.fileName)) fail(L"Unable to extract files");
        atInstallStep(L"page written", entry.fileName);
    }

    // Writes each new file into the installation beside its target, from the bytes checked, and
    // flushes it; then holds every target, which fails while a program holds one or has it
    // loaded. Nothing the installation uses has changed yet.
    void stageNewFiles() {
        const std::vector<InstallTransaction::Target> all = targets();
        for (std::size_t n = 0; n < all.size(); ++n) {
            const HANDLE source = heldFile(all[n].name);
            if (source != INVALID_HANDLE_VALUE && !transaction_.stage(n, source)) fail(copyFailedText);
        }
        if (!transaction_.holdTargets()) fail(copyFailedText);
    }

    // Switches the new files in, the library by which the state check recognises an updated
    // installation last of all, and makes them last on disk. If any switch fails, every file
    // already switched is put back, so the installation is left as it was found.
    void switchNewFilesIn() {
        if (transaction_.switchIn() && transaction_.commit()) return;
        switch (transaction_.putBack()) {
            case InstallTransaction::PutBack::Done: fail(copyFailedText);
            case InstallTransaction::PutBack::AtRestart: fail(copyFailedText + std::wstring(restoredAtRestartText));
            case InstallTransaction::PutBack::Incomplete: fail(copyFailedText + std::wstring(notRestoredText));
        }
    }

    // Clean-up after a complete update: whatever cannot be removed stays, and the update still
    // counts as done; the journal goes last, once nothing of the run is left to find.
    void endTransaction() {
        atInstallStep(L"workspace removed", std::wstring());
        transaction_.end();
    }

    void removeWorkspace() {
        heldFiles_.clear();
        for (const std::wstring& name : workspaceNames()) ::DeleteFileW((workspace_ + name).c_str());

        workspaceHandle_.reset();
        std::wstring folder = workspace_;
        stripSeparator(folder);
        // A workspace that cannot be removed now is the next run's to remove, which the journal
        // lets it find; it is never left to the restart, which would remove it by a path through
        // the user's temporary folder, where a link could lead the removal elsewhere.
        if (!::RemoveDirectoryW(folder.c_str())) transaction_.leaveForNextRun();
    }

private:
    // A failure once the workspace exists. What is left in the workspace is nothing the user
    // would miss (the installation is as it was), so the user's own clean-up may remove it.
    [[noreturn]] void fail(const std::wstring& message) {
        transaction_.abandon();
        heldFiles_.clear();
        releaseFolderToUser(workspaceHandle_.get());
        failAndExit(message);
    }

    // Writes a blob into the workspace and holds it open, readable but unchangeable by anyone
    // else, after checking through that handle that it is what the build embedded.
    bool writeAndHold(unsigned blobId, const wchar_t* name) {
        const std::wstring path = workspace_ + name;
        if (!extractBlob(blobId, payloadType, path)) return false;
        const char* expected = expectedBlobDigest(blobId);
        UniqueFile held = holdFileForReading(path);
        if (!held || expected == nullptr || openFileDigest(held.get()) != expected) return false;
        hold(name, std::move(held));
        return true;
    }

    void hold(const std::wstring& name, UniqueFile file) { heldFiles_.emplace_back(name, std::move(file)); }

    // The workspace file of that name, held since its check, or INVALID_HANDLE_VALUE.
    HANDLE heldFile(const std::wstring& name) const {
        for (const auto& [heldName, file] : heldFiles_) {
            if (heldName == name) return file.get();
        }
        return INVALID_HANDLE_VALUE;
    }

    // Every file that the update installs, in the manifest's order; the main library is
    // switched last.
    static std::vector<InstallTransaction::Target> targets() {
        std::vector<InstallTransaction::Target> all;
        for (const PatchEntry& entry : UpdateManifest::patchEntries) {
            all.push_back({L"", entry.targetName, entry.targetName == std::wstring(stateLibraryName())});
        }
        for (const FileEntry& entry : UpdateManifest::fileEntries) all.push_back({entry.subfolder, entry.fileName, false});
        return all;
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

    // The library that the state check reads: the first row's, verified by expectedDigestV11.
    static const wchar_t* stateLibraryName() { return UpdateManifest::patchEntries.front().targetName; }

    const std::wstring installFolder_;
    std::wstring workspace_;       // the held folder's own path, ending in a backslash
    UniqueFile workspaceHandle_;
    // Workspace files by name, each held since its check.
    std::vector<std::pair<std::wstring, UniqueFile>> heldFiles_;
    InstallTransaction transaction_;
};

}  // namespace

void runInstallation(const std::wstring& installFolder) {
    InstallationRun run(installFolder);
    run.finishInterruptedUpdate();
    run.createWorkspace();
    run.beginTransaction();
    run.writeDeltaTool();

    // Nothing in the installation changes until both libraries are rebuilt and verified and
    // every page file is written.
    for (const PatchEntry& entry : UpdateManifest::patchEntries) run.rebuildLibrary(entry);
    for (const FileEntry& entry : UpdateManifest::fileEntries) run.writePageFile(entry);

    run.stageNewFiles();
    run.switchNewFilesIn();
    run.removeWorkspace();
    run.endTransaction();
}

}  // namespace kiv
