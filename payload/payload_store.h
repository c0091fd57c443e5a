#pragma once
// The payload: files carried inside the executable as resources of the type "FILEDATA",
// stored byte for byte, and written out to files on request.

#include <cstdint>
#include <string>

namespace kiv {

extern const wchar_t payloadType[];  // "FILEDATA"

// A read-only view into the executable's image; valid while the executable runs.
struct BlobView {
    const void* start = nullptr;
    std::uint32_t size = 0;
};

// Finds blob `id` (low 16 bits) of `type` in the running executable. False when it is missing,
// cannot be loaded, or is empty.
bool loadBlob(unsigned id, const std::wstring& type, BlobView& view);

// Writes blob `id` to `path`, replacing any file there. The file is created before the blob is
// looked up, so a missing blob leaves an empty file. True only when the whole blob was written;
// otherwise the system's last error says why. Nothing is deleted on failure.
bool extractBlob(unsigned id, const std::wstring& type, const std::wstring& path);

}  // namespace kiv
