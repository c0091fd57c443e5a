#include "assets.h"

#include <windows.h>

// The linker's symbol for the start of this module's image, which is its module handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace kiv {

AssetView libraryAssets() {
    HMODULE self = reinterpret_cast<HMODULE>(&__ImageBase);
    HRSRC found = FindResourceW(self, L"ASSETS", L"KIVDATA");
    if (found == nullptr) return {nullptr, 0};
    HGLOBAL loaded = LoadResource(self, found);
    if (loaded == nullptr) return {nullptr, 0};
    const void* start = LockResource(loaded);
    if (start == nullptr) return {nullptr, 0};
    return {static_cast<const unsigned char*>(start), SizeofResource(self, found)};
}

}  // namespace kiv
