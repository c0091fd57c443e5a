#pragma once
// What the update does: which payload blobs are patches and which library each rebuilds, which
// are files installed unchanged and where, and which is the delta tool. Fixed at build time:
// the rows are those of resources/payload.tsv, generated into payload_table.h.

#include <array>
#include <cstdint>

#include "payload_table.h"

namespace kiv {

struct PatchEntry {
    std::uint16_t blobId;
    const wchar_t* patchName;    // the patch's name in the workspace
    const wchar_t* targetName;   // the library it rebuilds: source, rebuilt file and installed file
    const char* expectedDigest;  // digest text the rebuilt library must have
};

struct FileEntry {
    std::uint16_t blobId;
    const wchar_t* fileName;   // name in the workspace and in the installation
    const wchar_t* subfolder;  // relative to the installation folder, ending in a backslash
};

struct UpdateManifest {
    static const std::array<PatchEntry, payload_table::patchCount> patchEntries;
    static const std::array<FileEntry, payload_table::fileCount> fileEntries;
    static constexpr std::uint16_t deltaToolBlobId = payload_table::toolBlobId;
    static const wchar_t deltaToolFileName[];
};

}  // namespace kiv
