#include "discovery/install_locator.h"

#include "util/path_text.h"
#include "util/unique_handle.h"

namespace kiv {

const wchar_t installKeyPath[] = L"Software\\Kiv\\1.0";
const wchar_t installPathValue[] = L"InstallPath";
const wchar_t defaultInstallFolder[] = L"c:\\Program Files\\Kiv 1.0";

namespace {

constexpr DWORD registryBufferUnits = 4096;

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

InstallLocation found(std::wstring folder, InstallState state) {
    stripSeparator(folder);
    return InstallLocation{std::move(folder), state};
}

}  // namespace

std::optional<std::wstring> readFolderValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;

    wchar_t buffer[registryBufferUnits] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof buffer;
    const LONG status = ::RegQueryValueExW(key.get(), valueName, nullptr, &type,
                                           reinterpret_cast<BYTE*>(buffer), &bytes);
    // ERROR_MORE_DATA (too long for the buffer) and a missing value both end here.
    if (status != ERROR_SUCCESS) return std::nullopt;
    if (!isStringType(type) || bytes == 0 || bytes % sizeof(wchar_t) != 0) return std::nullopt;
    if (buffer[bytes / sizeof(wchar_t) - 1] != L'\0') return std::nullopt;
    return std::wstring(buffer);
}

InstallLocation resolveInstallFolder() {
    // An empty module folder means the executable's own path could not be read in full; it is
    // not a candidate, since as a folder text it would name the current folder instead.
    std::wstring folder = moduleFolder();
    if (!folder.empty()) {
        const InstallState state = classifyFolder(folder);
        if (state != InstallState::NotFound) return found(std::move(folder), state);
    }

    if (std::optional<std::wstring> registered =
            readFolderValue(HKEY_LOCAL_MACHINE, installKeyPath, installPathValue)) {
        const InstallState state = classifyFolder(*registered);
        if (state != InstallState::NotFound) return found(std::move(*registered), state);
    }

    folder = defaultInstallFolder;
    const InstallState state = classifyFolder(folder);
    if (state != InstallState::NotFound) return found(std::move(folder), state);
    return InstallLocation{std::move(folder), InstallState::NotFound};
}

}  // namespace kiv
