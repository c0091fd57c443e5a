#include "discovery/install_state.h"

#include <windows.h>

#include "digest/file_digest.h"
#include "discovery/release_digests.h"
#include "util/busy_wait.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/unique_handle.h"

namespace kiv {

const wchar_t mainLibraryName[] = L"kiv_lib.dll";
const wchar_t secondLibraryName[] = L"TuvoLib.dll";

namespace {

bool isKivLibrary(const std::string& digest) { return digest == expectedDigestV10 || digest == expectedDigestV11; }

// Whether a program holds the file without letting others read it: a run of the updater holds the
// files it is switching so, and its installation stays one to find while it does.
bool isHeldByAProgram(const std::wstring& path) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The file's digest, read once a program that holds it without letting others read (an indexer,
// a scanner) lets go, within the one wait; the unreadable digest and the system's reason where
// it cannot be read.
std::string digestWaitingOutAHold(const std::wstring& path, DWORD& error) {
    UniqueFile file;
    const BusyWait wait;
    error = wait.whileBusy(
        [&] {
            file.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return file ? ERROR_SUCCESS : ::GetLastError();
        },
        [](DWORD code) { return code == ERROR_SHARING_VIOLATION; });
    return file ? openFileDigest(file.get()) : std::string(unreadableFileDigest);
}

}  // namespace

InstallState classifyFolder(const std::wstring& folder, DWORD* readError) {
    DWORD ignored = ERROR_SUCCESS;
    DWORD& error = readError != nullptr ? *readError : ignored;
    error = ERROR_SUCCESS;
    std::wstring composing = folder;
    appendSeparator(composing);
    const std::wstring library = composing + mainLibraryName;
    // An update that did not end: the main library may be of either release, or under its kept
    // name. Such an installation is to be updated, which first finishes or undoes that update.
    if (isFile(composing + updateJournalName) || isFile(composing + committedJournalName)) {
        if (isKivLibrary(fileDigest(library)) || fileDigest(library + keptFileSuffix) == expectedDigestV10 ||
            isHeldByAProgram(library) || isHeldByAProgram(library + keptFileSuffix)) {
            return InstallState::Version10;
        }
    }
    // A kept main library without its target and without a journal (a run cut short between its
    // two renames, its journal lost since): the installation's own only copy, which the run puts
    // back before the prompts name its state.
    if (!isFile(library)) {
        return fileDigest(library + keptFileSuffix) == expectedDigestV10 ? InstallState::Version10
                                                                         : InstallState::NotFound;
    }

    const std::string digest = digestWaitingOutAHold(library, error);
    if (digest == expectedDigestV10) return InstallState::Version10;
    if (digest != expectedDigestV11) return InstallState::NotFound;
    // The main library is installed last; a second library of another release means that an
    // update did not finish, and the next one completes it.
    if (fileDigest(composing + secondLibraryName) != expectedDigestTuvoLibV11) return InstallState::Version10;
    return InstallState::AlreadyUpdated;
}

}  // namespace kiv
