#include "app/installation.h"

#include <windows.h>
#include <objbase.h>
#include <rpc.h>

#include <vector>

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
const wchar_t restoredAtRestartText[] =
    L"\n\nThe installation will be restored when Windows restarts. Until then, the files for "
    L"that are kept in:\n";
const wchar_t notRestoredText[] =
    L"\n\nNot every file of the installation could be put back. Its earlier files are kept in:\n";

// How often, and how far apart, a file that cannot be put back is tried again: long enough for
// a program that was starting to let go of it, short enough not to keep the user waiting.
constexpr int putBackAttempts = 10;
constexpr DWORD putBackIntervalMs = 100;

// Where the files that the update replaces are kept until it is complete.
const wchar_t keptFolderName[] = L"Previous";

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

// One copy into the installation: the file it installs, the file it replaces or adds, and
// where the earlier version is kept.
struct Replacement {
    std::wstring from;
    std::wstring installed;
    std::wstring kept;
    bool existed;
    bool stateFile;  // the library by which an installation is recognised as updated
};

class InstallationRun {
public:
    explicit InstallationRun(const std::wstring& installFolder) : installFolder_(installFolder) {}

    // The workspace: a new folder named by a GUID, that only the elevated side can change, held
    // open so that it cannot be renamed or replaced meanwhile. It lies in the temporary folder;
    // when the system gives none, its name is the GUID text alone, and so it lies in the
    // current folder.
    void createWorkspace() {
        for (int attempts = 0;;) {
            const std::wstring name = newGuidText();
            workspace_ = tempFolder() + name;
            if (name.empty() || isFolder(workspace_)) {
                if (++attempts == workspaceAttemptLimit) failAndExit(L"Unable to get temporary folder name");
                continue;
            }
            workspaceHandle_ = createPrivateFolder(workspace_);
            if (!workspaceHandle_) failAndExit(L"Unable to create temp directory:\n" + workspace_);
            // From here on the workspace is named by the held folder itself, never again by the
            // temporary folder's path: a link on that path, the user's to repoint, could
            // otherwise lead every later step (the tool started, the files installed) elsewhere.
            shownWorkspace_ = workspace_;
            workspace_ = heldFolderPath(workspaceHandle_.get());
            if (workspace_.empty()) {
                releaseFolderToUser(workspaceHandle_.get());
                failAndExit(L"Unable to create temp directory:\n" + shownWorkspace_);
            }
            appendSeparator(shownWorkspace_);
            appendSeparator(workspace_);
            return;
        }
    }

    void writeDeltaTool() {
        if (!writeAndHold(UpdateManifest::deltaToolBlobId, UpdateManifest::deltaToolFileName)) {
            fail(L"Unable to write xdelta to file");
        }
    }

    // Rebuilds one library in the workspace from the installed one and accepts it only by its
    // digest: the tool's exit code says nothing about what it wrote.
    void rebuildLibrary(const PatchEntry& entry) {
        if (!writeAndHold(entry.blobId, entry.patchName)) fail(L"Unable to extract diff files");

        std::wstring source = installFolder_ + entry.targetName;
        std::wstring patch = workspace_ + entry.patchName;
        std::wstring target = workspace_ + entry.targetName;
        const std::wstring arguments = patchCommandLine(source, patch, target);
        if (!runAndWait(workspace_ + UpdateManifest::deltaToolFileName, arguments)) {
            fail(L"Error applying diffs");
        }

        stripQuotes(target);
        // Checked through the handle that is then held until the copy, so that the file
        // installed is the file checked.
        UniqueFile rebuilt = holdFileForReading(target);
        if (rebuilt && openFileDigest(rebuilt.get()) == entry.expectedDigest) {
            heldFiles_.push_back(std::move(rebuilt));
            return;
        }
        // A library that already is the one the update installs (an earlier update stopped after
        // copying it) is no source for its patch: it stays as it is. Asked only here, so that an
        // ordinary update reads no library more than it must.
        stripQuotes(source);
        if (fileDigest(source) == entry.expectedDigest) {
            alreadyInstalled_.push_back(entry.targetName);
            return;
        }
        fail(L"Error applying diffs - md5 mismatch");
    }

    void writePageFile(const FileEntry& entry) {
        if (!writeAndHold(entry.blobId, entry.fileName)) fail(L"Unable to extract files");
    }

    // Keeps a copy of every file that the copies will replace, before the first one is made.
    void keepPreviousFiles() {
        if (!::CreateDirectoryW(keptFolder().c_str(), nullptr)) fail(copyFailedText);
        for (const PatchEntry& entry : UpdateManifest::patchEntries) {
            if (isAlreadyInstalled(entry.targetName)) continue;
            keep(entry.targetName, installFolder_ + entry.targetName, entry.targetName == stateLibraryName());
        }
        for (const FileEntry& entry : UpdateManifest::fileEntries) {
            keep(entry.fileName, installFolder_ + entry.subfolder + entry.fileName, false);
        }
    }

    // Copies the rebuilt libraries, then the page files, and the library by which the state
    // check recognises an updated installation last of all: the installation reads as updated
    // only once everything else is in place. If any copy fails, every file already replaced is
    // put back, so the installation is left as it was found.
    void installFiles() {
        std::vector<const Replacement*> order;
        for (const Replacement& replacement : replacements_) {
            if (!replacement.stateFile) order.push_back(&replacement);
        }
        for (const Replacement& replacement : replacements_) {
            if (replacement.stateFile) order.push_back(&replacement);
        }
        for (std::size_t n = 0; n < order.size(); ++n) {
            if (!copyIntoInstallation(*order[n])) {
                // The failed copy may have left part of a file behind: it is put back too.
                const std::vector<const Replacement*> replaced(order.begin(), order.begin() + n + 1);
                switch (putBack(replaced)) {
                    case PutBack::Done: fail(copyFailedText);
                    // The kept copies are still needed: the workspace stays the elevated side's.
                    case PutBack::AtRestart: failAndExit(copyFailedText + (restoredAtRestartText + shownKeptFolder()));
                    case PutBack::Incomplete: failAndExit(copyFailedText + (notRestoredText + shownKeptFolder()));
                }
            }
        }
    }

    // Clean-up after a complete update: whatever cannot be removed stays, and the update still
    // counts as done.
    void removeWorkspace() {
        heldFiles_.clear();
        ::DeleteFileW((workspace_ + UpdateManifest::deltaToolFileName).c_str());
        for (const PatchEntry& entry : UpdateManifest::patchEntries) {
            ::DeleteFileW((workspace_ + entry.patchName).c_str());
            ::DeleteFileW((workspace_ + entry.targetName).c_str());
        }
        for (const FileEntry& entry : UpdateManifest::fileEntries) ::DeleteFileW((workspace_ + entry.fileName).c_str());
        for (const Replacement& replacement : replacements_) {
            if (replacement.existed) ::DeleteFileW(replacement.kept.c_str());
        }
        ::RemoveDirectoryW(keptFolder().c_str());

        workspaceHandle_.reset();
        std::wstring folder = workspace_;
        stripSeparator(folder);
        ::RemoveDirectoryW(folder.c_str());
    }

private:
    // A failure once the workspace exists. What is left in the workspace is nothing the user
    // would miss (the installation is as it was), so the user's own clean-up may remove it.
    [[noreturn]] void fail(const std::wstring& message) {
        heldFiles_.clear();
        if (UniqueFile kept = openFolderForItsDescriptor(keptFolder())) releaseFolderToUser(kept.get());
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
        heldFiles_.push_back(std::move(held));
        return true;
    }

    // The library that the state check reads: the first row's, verified by expectedDigestV11.
    static const wchar_t* stateLibraryName() { return UpdateManifest::patchEntries.front().targetName; }

    bool isAlreadyInstalled(const wchar_t* name) const {
        for (const wchar_t* installed : alreadyInstalled_) {
            if (installed == name) return true;
        }
        return false;
    }

    std::wstring keptFolder() const { return workspace_ + keptFolderName; }
    // The same folder as the user knows it, in the temporary folder.
    std::wstring shownKeptFolder() const { return shownWorkspace_ + keptFolderName; }

    // `name` is the file's name in the workspace, and in the kept folder.
    void keep(const wchar_t* name, const std::wstring& installed, bool stateFile) {
        Replacement replacement{workspace_ + name, installed, keptFolder() + L"\\" + name,
                                isFile(installed), stateFile};
        if (replacement.existed && !::CopyFileW(installed.c_str(), replacement.kept.c_str(), TRUE)) {
            fail(copyFailedText);
        }
        replacements_.push_back(std::move(replacement));
    }

    // CopyFileW carries the source's attributes over, and the page files were written into the
    // workspace as temporary files: the installed file gets the attributes of an ordinary one.
    static bool copyIntoInstallation(const Replacement& replacement) {
        if (!::CopyFileW(replacement.from.c_str(), replacement.installed.c_str(), FALSE)) return false;
        const DWORD attributes = ::GetFileAttributesW(replacement.installed.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        const DWORD workspaceOnly = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if ((attributes & workspaceOnly) == 0) return true;
        const DWORD ordinary = attributes & ~workspaceOnly;
        return ::SetFileAttributesW(replacement.installed.c_str(), ordinary != 0 ? ordinary : FILE_ATTRIBUTE_NORMAL) != 0;
    }

    enum class PutBack { Done, AtRestart, Incomplete };

    // Whether an installed file is as it was before the update: the bytes of its kept copy, or
    // no file at all where the update would have added it.
    static bool isAsBefore(const Replacement& replacement) {
        if (!replacement.existed) return ::GetFileAttributesW(replacement.installed.c_str()) == INVALID_FILE_ATTRIBUTES;
        const std::string kept = fileDigest(replacement.kept);
        return kept.size() == 32 && fileDigest(replacement.installed) == kept;
    }

    static bool restore(const Replacement& replacement) {
        if (replacement.existed) {
            return ::CopyFileW(replacement.kept.c_str(), replacement.installed.c_str(), FALSE) != 0;
        }
        if (::DeleteFileW(replacement.installed.c_str())) return true;
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }

    // Restores the files given: each kept copy goes back, and each file the update added is
    // removed. A file that a program has just taken is tried again for a moment; one that still
    // cannot be restored is left to Windows to restore when it restarts, from its kept copy,
    // which then stays in the workspace.
    static PutBack putBack(const std::vector<const Replacement*>& replaced) {
        PutBack result = PutBack::Done;
        for (const Replacement* replacement : replaced) {
            // The copy that failed has often changed nothing: such a file needs no putting back.
            bool done = isAsBefore(*replacement);
            for (int attempt = 0; attempt < putBackAttempts && !done; ++attempt) {
                if (attempt > 0) ::Sleep(putBackIntervalMs);
                done = restore(*replacement);
            }
            if (done) continue;
            const BOOL scheduled =
                replacement->existed
                    ? ::MoveFileExW(replacement->kept.c_str(), replacement->installed.c_str(),
                                    MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)
                    : ::MoveFileExW(replacement->installed.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            if (!scheduled) {
                result = PutBack::Incomplete;
            } else if (result == PutBack::Done) {
                result = PutBack::AtRestart;
            }
        }
        return result;
    }

    const std::wstring installFolder_;
    std::wstring workspace_;       // the held folder's own path, ending in a backslash
    std::wstring shownWorkspace_;  // the path it was created by, for messages
    UniqueFile workspaceHandle_;
    std::vector<UniqueFile> heldFiles_;
    std::vector<Replacement> replacements_;
    std::vector<const wchar_t*> alreadyInstalled_;  // names of libraries already of release 1.1
};

}  // namespace

void runInstallation(const std::wstring& installFolder) {
    InstallationRun run(installFolder);
    run.createWorkspace();
    run.writeDeltaTool();

    // Nothing in the installation changes until both libraries are rebuilt and verified and
    // every page file is written.
    for (const PatchEntry& entry : UpdateManifest::patchEntries) run.rebuildLibrary(entry);
    for (const FileEntry& entry : UpdateManifest::fileEntries) run.writePageFile(entry);

    run.keepPreviousFiles();
    run.installFiles();
    run.removeWorkspace();
}

}  // namespace kiv
