#include "discovery/install_state.h"

#include "digest/md5.h"
#include "discovery/release_digests.h"
#include "util/path_text.h"

namespace kiv {

const wchar_t mainLibraryName[] = L"kiv_lib.dll";

InstallState classifyFolder(const std::wstring& folder) {
    std::wstring library = folder;
    appendSeparator(library);
    library += mainLibraryName;
    if (!isFile(library)) return InstallState::NotFound;

    const std::string digest = fileDigest(library);
    if (digest == expectedDigestV10) return InstallState::Version10;
    if (digest == expectedDigestV11) return InstallState::AlreadyUpdated;
    return InstallState::NotFound;
}

}  // namespace kiv
