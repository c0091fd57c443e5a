#include "discovery/install_state.h"

#include "digest/file_digest.h"
#include "discovery/release_digests.h"
#include "util/path_text.h"

namespace kiv {

const wchar_t mainLibraryName[] = L"kiv_lib.dll";
const wchar_t secondLibraryName[] = L"TuvoLib.dll";

InstallState classifyFolder(const std::wstring& folder) {
    std::wstring composing = folder;
    appendSeparator(composing);
    const std::wstring library = composing + mainLibraryName;
    if (!isFile(library)) return InstallState::NotFound;

    const std::string digest = fileDigest(library);
    if (digest == expectedDigestV10) return InstallState::Version10;
    if (digest != expectedDigestV11) return InstallState::NotFound;
    // The main library is installed last; a second library of another release means that an
    // update did not finish, and the next one completes it.
    if (fileDigest(composing + secondLibraryName) != expectedDigestTuvoLibV11) return InstallState::Version10;
    return InstallState::AlreadyUpdated;
}

}  // namespace kiv
