#include "util/system_paths.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "util/path_text.h"

namespace kiv {

namespace {

constexpr wchar_t backslash = L'\\';

DWORD attributesAt(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

// A character that no name on a Windows volume may hold.
bool isForbiddenInName(wchar_t c) { return c < L' ' || std::wcschr(L"<>:\"/|?*", c) != nullptr; }

// Whether `name` is one that the system takes for a device wherever it stands in a path, with or
// without an extension and blanks after it ("nul", "COM1.txt", "con ").
bool isDeviceName(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$") {
        return true;
    }
    // COM0 to COM9 and LPT0 to LPT9, and with a superscript 1, 2 or 3 in place of the digit.
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           (std::iswdigit(base[3]) || std::wcschr(L"\u00B9\u00B2\u00B3", base[3]) != nullptr);
}

// A name that the system takes as it is spelt: not empty, "." or "..", and nothing that it drops
// (a dot or blank at the end), reads as more than a name or takes for a device.
bool isPlainName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ') return false;
    for (const wchar_t c : name) {
        if (isForbiddenInName(c)) return false;
    }
    return !isDeviceName(name);
}

}  // namespace

bool isFile(const std::wstring& path) {
    const DWORD attributes = attributesAt(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = attributesAt(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring moduleFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A path that does not fit comes back cut to the buffer (length == MAX_PATH): refuse it
    // rather than take the cut text for a folder.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return folderOfModulePath(std::wstring(buffer, length));
}

bool isLocalFixedDiskPath(const std::wstring& path) {
    const bool driveLetter =
        !path.empty() && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (!driveLetter || path.size() < 3 || path[1] != L':' || path[2] != backslash) return false;
    // The names after the root; a folder in composing form ends in one backslash.
    std::wstring names = path.substr(3);
    if (names.size() > 1 && names.back() == backslash) names.pop_back();
    for (std::size_t start = 0; !names.empty();) {
        const std::size_t next = names.find(backslash, start);
        if (!isPlainName(names.substr(start, next - start))) return false;
        if (next == std::wstring::npos) break;
        start = next + 1;
    }
    return ::GetDriveTypeW(path.substr(0, 3).c_str()) == DRIVE_FIXED;
}

std::wstring tempFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH, buffer);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(buffer);
}

}  // namespace kiv
