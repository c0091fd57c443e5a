#include "app/installation.h"

#include <windows.h>
#include <objbase.h>
#include <rpc.h>

#include <vector>

#include "app/update_manifest.h"
#include "digest/md5.h"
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
};

class InstallationRun {
public:
    explicit InstallationRun(const std::wstring& installFolder) : installFolder_(installFolder) {}

    // The workspace: a new folder in the temporary folder, named by a GUID, that only the
    // elevated side can change, held open so that it cannot be renamed or replaced meanwhile.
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
            appendSeparator(workspace_);
            return;
        }
    }

    void writeDeltaTool() {
        if (!writeAndHold(UpdateManifest::deltaToolBlobId, UpdateManifest::deltaToolFileName)) {
            failAndExit(L"Unable to write xdelta to file");
        }
    }

    // Rebuilds one library in the workspace from the installed one and accepts it only by its
    // digest: the tool's exit code says nothing about what it wrote.
    void rebuildLibrary(const PatchEntry& entry) {
        if (!writeAndHold(entry.blobId, entry.patchName)) failAndExit(L"Unable to extract diff files");

        std::wstring source = installFolder_ + entry.targetName;
        std::wstring patch = workspace_ + entry.patchName;
        std::wstring target = workspace_ + entry.targetName;
        const std::wstring arguments = patchCommandLine(source, patch, target);
        if (!runAndWait(workspace_ + UpdateManifest::deltaToolFileName, arguments)) {
            failAndExit(L"Error applying diffs");
        }

        stripQuotes(target);
        // Checked through the handle that is then held until the copy, so that the file
        // installed is the file checked.
        UniqueFile rebuilt = holdFileForReading(target);
        if (!rebuilt || openFileDigest(rebuilt.get()) != entry.expectedDigest) {
            failAndExit(L"Error applying diffs - md5 mismatch");
        }
        heldFiles_.push_back(std::move(rebuilt));
    }

    void writePageFile(const FileEntry& entry) {
        if (!writeAndHold(entry.blobId, entry.fileName)) failAndExit(L"Unable to extract files");
    }

    // Keeps a copy of every file that the copies will replace, before the first one is made.
    void keepPreviousFiles() {
        const std::wstring keptFolder = workspace_ + keptFolderName;
        if (!::CreateDirectoryW(keptFolder.c_str(), nullptr)) failAndExit(copyFailedText);
        for (const PatchEntry& entry : UpdateManifest::patchEntries) {
            keep(entry.targetName, installFolder_ + entry.targetName);
        }
        for (const FileEntry& entry : UpdateManifest::fileEntries) {
            keep(entry.fileName, installFolder_ + entry.subfolder + entry.fileName);
        }
    }

    // Copies the rebuilt libraries, then the page files. If any copy fails, every file already
    // replaced is put back, so the installation is left as it was found.
    void installFiles() {
        for (std::size_t n = 0; n < replacements_.size(); ++n) {
            const Replacement& replacement = replacements_[n];
            if (!::CopyFileW(replacement.from.c_str(), replacement.installed.c_str(), FALSE)) {
                // The failed copy may have left part of a file behind: it is put back too.
                putBackUpTo(n);
                failAndExit(copyFailedText);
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
        ::RemoveDirectoryW((workspace_ + keptFolderName).c_str());

        workspaceHandle_.reset();
        std::wstring folder = workspace_;
        stripSeparator(folder);
        ::RemoveDirectoryW(folder.c_str());
    }

private:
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

    // `name` is the file's name in the workspace, and in the kept folder.
    void keep(const wchar_t* name, const std::wstring& installed) {
        Replacement replacement{workspace_ + name, installed, workspace_ + keptFolderName + L"\\" + name,
                                isFile(installed)};
        if (replacement.existed && !::CopyFileW(installed.c_str(), replacement.kept.c_str(), TRUE)) {
            failAndExit(copyFailedText);
        }
        replacements_.push_back(std::move(replacement));
    }

    // Restores the files up to and including `last`. What cannot be put back stays kept in the
    // workspace, which stays after a failure anyway.
    void putBackUpTo(std::size_t last) {
        for (std::size_t n = 0; n <= last; ++n) {
            const Replacement& replacement = replacements_[n];
            if (replacement.existed) {
                ::CopyFileW(replacement.kept.c_str(), replacement.installed.c_str(), FALSE);
            } else {
                ::DeleteFileW(replacement.installed.c_str());
            }
        }
    }

    const std::wstring installFolder_;
    std::wstring workspace_;
    UniqueFile workspaceHandle_;
    std::vector<UniqueFile> heldFiles_;
    std::vector<Replacement> replacements_;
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
