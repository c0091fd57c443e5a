#include "discovery/install_locator.h"

#include <cwchar>
#include <cwctype>

#include "util/path_text.h"
#include "util/system_paths.h"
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

bool isSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

bool isDriveRoot(const std::wstring& path, std::size_t at) {
    return path.size() >= at + 3 && iswalpha(path[at]) && path[at + 1] == L':' && isSeparator(path[at + 2]);
}

// "server\share" from `at`: a name, a separator, a name.
bool isShare(const std::wstring& path, std::size_t at) {
    // Both names must be non-empty: "server" and "server\" fail, "server\s" passes.
    std::size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    return end > at && end + 1 < path.size() && !isSeparator(path[end + 1]);
}

}  // namespace

bool isAbsolutePath(const std::wstring& path) {
    if (isDriveRoot(path, 0)) return true;
    if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return false;
    // Decided here without falling through, since the share test below would accept "\\?\Kiv" as
    // server "?" with share "Kiv". The 8 is the 4-unit prefix plus "UNC\".
    if (path.compare(0, 4, L"\\\\?\\") == 0) {
        if (isDriveRoot(path, 4)) return true;
        return path.size() > 8 && _wcsnicmp(path.c_str() + 4, L"UNC\\", 4) == 0 && isShare(path, 8);
    }
    return isShare(path, 2);
}

std::optional<std::wstring> readFolderValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;

    wchar_t buffer[registryBufferUnits] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof buffer;
    const LONG status =
        ::RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    // ERROR_MORE_DATA (too long for the buffer) and a missing value both end here.
    if (status != ERROR_SUCCESS) return std::nullopt;
    if (!isStringType(type) || bytes == 0 || bytes % sizeof(wchar_t) != 0) return std::nullopt;
    if (buffer[bytes / sizeof(wchar_t) - 1] != L'\0') return std::nullopt;
    return std::wstring(buffer);
}

InstallLocation resolveInstallFolder() {
    // The first candidate whose main library is there but cannot be read: an installation that
    // was found, of which the user is told why it cannot be updated.
    InstallLocation unreadable;
    const auto classify = [&unreadable](const std::wstring& candidate) {
        DWORD error = ERROR_SUCCESS;
        const InstallState state = classifyFolder(candidate, &error);
        if (state == InstallState::NotFound && error != ERROR_SUCCESS && unreadable.unreadable == ERROR_SUCCESS) {
            unreadable = InstallLocation{candidate, InstallState::NotFound, error};
        }
        return state;
    };
    // An empty module folder means the executable's own path could not be read in full; it is
    // not a candidate, since as a folder text it would name the current folder instead.
    std::wstring folder = moduleFolder();
    if (isAbsolutePath(folder)) {
        const InstallState state = classify(folder);
        if (state != InstallState::NotFound) return found(std::move(folder), state);
    }

    std::optional<std::wstring> registered = readFolderValue(HKEY_LOCAL_MACHINE, installKeyPath, installPathValue);
    if (registered && isAbsolutePath(*registered)) {
        const InstallState state = classify(*registered);
        if (state != InstallState::NotFound) return found(std::move(*registered), state);
    }

    folder = defaultInstallFolder;
    const InstallState state = classify(folder);
    if (state != InstallState::NotFound) return found(std::move(folder), state);
    if (unreadable.unreadable != ERROR_SUCCESS) {
        unreadable.folder = found(std::move(unreadable.folder), state).folder;
        return unreadable;
    }
    return InstallLocation{std::move(folder), InstallState::NotFound};
}

}  // namespace kiv
