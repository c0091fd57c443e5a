#include "app/installation.h"

#include <windows.h>
#include <objbase.h>
#include <rpc.h>

#include "app/update_manifest.h"
#include "digest/md5.h"
#include "payload/patch_runner.h"
#include "payload/payload_store.h"
#include "ui/error_box.h"
#include "util/path_text.h"

namespace kiv {

namespace {

constexpr int workspaceAttemptLimit = 100;

const wchar_t copyFailedText[] = L"Unable to copy files, please make sure Kiv is not running.";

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

// A new folder in the temporary folder, named by a GUID, returned in composing form.
std::wstring createWorkspace() {
    for (int attempts = 0;;) {
        const std::wstring name = newGuidText();
        std::wstring workspace = tempFolder() + name;
        if (name.empty() || isFolder(workspace)) {
            if (++attempts == workspaceAttemptLimit) failAndExit(L"Unable to get temporary folder name");
            continue;
        }
        if (!::CreateDirectoryW(workspace.c_str(), nullptr)) {
            failAndExit(L"Unable to create temp directory:\n" + workspace);
        }
        appendSeparator(workspace);
        return workspace;
    }
}

void writeDeltaTool(const std::wstring& workspace) {
    if (!extractBlob(UpdateManifest::deltaToolBlobId, payloadType, workspace + UpdateManifest::deltaToolFileName)) {
        failAndExit(L"Unable to write xdelta to file");
    }
}

// Rebuilds one library in the workspace from the installed one and accepts it only by digest:
// the tool's exit code says nothing about what it wrote.
void rebuildLibrary(const PatchEntry& entry, const std::wstring& installFolder, const std::wstring& workspace) {
    std::wstring patch = workspace + entry.patchName;
    if (!extractBlob(entry.blobId, payloadType, patch)) failAndExit(L"Unable to extract diff files");

    std::wstring source = installFolder + entry.targetName;
    std::wstring target = workspace + entry.targetName;
    const std::wstring tool = workspace + UpdateManifest::deltaToolFileName;
    const std::wstring arguments = patchCommandLine(source, patch, target);
    if (!runAndWait(tool, arguments)) failAndExit(L"Error applying diffs");

    stripQuotes(target);
    if (fileDigest(target) != entry.expectedDigest) failAndExit(L"Error applying diffs - md5 mismatch");
}

void writePageFile(const FileEntry& entry, const std::wstring& workspace) {
    if (!extractBlob(entry.blobId, payloadType, workspace + entry.fileName)) failAndExit(L"Unable to extract files");
}

void install(const std::wstring& from, const std::wstring& to) {
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) failAndExit(copyFailedText);
}

// Clean-up after a complete update; whatever cannot be removed stays, and the update still
// counts as done.
void removeWorkspace(std::wstring workspace) {
    ::DeleteFileW((workspace + UpdateManifest::deltaToolFileName).c_str());
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        ::DeleteFileW((workspace + entry.patchName).c_str());
        ::DeleteFileW((workspace + entry.targetName).c_str());
    }
    for (const FileEntry& entry : UpdateManifest::fileEntries) ::DeleteFileW((workspace + entry.fileName).c_str());
    stripSeparator(workspace);
    ::RemoveDirectoryW(workspace.c_str());
}

}  // namespace

void runInstallation(const std::wstring& installFolder) {
    const std::wstring workspace = createWorkspace();
    writeDeltaTool(workspace);

    // Nothing in the installation changes until both libraries are rebuilt and verified and
    // every page file is written.
    for (const PatchEntry& entry : UpdateManifest::patchEntries) rebuildLibrary(entry, installFolder, workspace);
    for (const FileEntry& entry : UpdateManifest::fileEntries) writePageFile(entry, workspace);

    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        install(workspace + entry.targetName, installFolder + entry.targetName);
    }
    for (const FileEntry& entry : UpdateManifest::fileEntries) {
        install(workspace + entry.fileName, installFolder + entry.subfolder + entry.fileName);
    }

    removeWorkspace(workspace);
}

}  // namespace kiv
