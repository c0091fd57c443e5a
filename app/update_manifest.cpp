#include "app/update_manifest.h"

#include "discovery/release_digests.h"

namespace kiv {

const std::array<PatchEntry, 2> UpdateManifest::patchEntries = {{
    {5002, L"kiv_lib.diff", L"kiv_lib.dll", expectedDigestV11},
    {5003, L"TuvoLib.diff", L"TuvoLib.dll", expectedDigestTuvoLibV11},
}};

const std::array<FileEntry, 5> UpdateManifest::fileEntries = {{
    {5004, L"Info.htm", L"ui\\"},
    {5005, L"Terms.htm", L"ui\\"},
    {5006, L"Splash.htm", L"ui\\"},
    {5007, L"SplashConfirm.htm", L"ui\\"},
    {5008, L"kiv.css", L"ui\\"},
}};

const wchar_t UpdateManifest::deltaToolFileName[] = L"xdelta3.exe";

}  // namespace kiv
