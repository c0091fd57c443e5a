/*
 * Fills the manifest's constant tables from build-time macros; fewer rows than the declared count
 * would leave zeroed entries.
 */
#include "app/update_manifest.h"

#include "discovery/release_digests.h"

namespace kiv {

const std::array<PatchEntry, payload_table::patchCount> UpdateManifest::patchEntries = {{KIV_PATCH_ENTRIES}};

const std::array<FileEntry, payload_table::fileCount> UpdateManifest::fileEntries = {{KIV_FILE_ENTRIES}};

const wchar_t UpdateManifest::deltaToolFileName[] = KIV_TOOL_FILE_NAME;

}  // namespace kiv
