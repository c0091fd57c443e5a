#include "util/path_text.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace kiv {

namespace {

constexpr wchar_t backslash = L'\\';
constexpr wchar_t quote = L'"';

// The longest folder part of the module's path that moduleFolder takes, in units: a longer one
// gives no folder at all, since cutting it would name an ancestor of the updater's folder.
constexpr std::size_t maxFolderPart = 255;

bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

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

void appendSeparator(std::wstring& path) {
    if (!path.empty() && path.back() != backslash) path.push_back(backslash);
}

void stripSeparator(std::wstring& path) {
    if (!path.empty() && path.back() == backslash) path.pop_back();
}

void addQuotes(std::wstring& text) {
    if (text.empty()) return;
    if (text.front() != quote) text.insert(text.begin(), quote);
    if (text.back() != quote) text.push_back(quote);
}

void stripQuotes(std::wstring& text) {
    if (!text.empty() && text.front() == quote) text.erase(text.begin());
    if (!text.empty() && text.back() == quote) text.pop_back();
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = attributesAt(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = attributesAt(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring folderOfModulePath(const std::wstring& modulePath) {
    const bool hasDrive = modulePath.size() >= 2 && modulePath[1] == L':';
    const std::size_t restStart = hasDrive ? 2 : 0;

    std::size_t restEnd = restStart;  // one past the last separator of the rest
    for (std::size_t i = restStart; i < modulePath.size(); ++i) {
        if (isPathSeparator(modulePath[i])) restEnd = i + 1;
    }
    if (restEnd - restStart > maxFolderPart) return std::wstring();

    std::wstring folder = modulePath.substr(0, restEnd);
    if (restEnd > restStart && !isPathSeparator(folder.back())) folder.push_back(backslash);
    return folder;
}

std::wstring moduleFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A path that does not fit comes back cut to the buffer (length == MAX_PATH): refuse it
    // rather than take the cut text for a folder.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return folderOfModulePath(std::wstring(buffer, length));
}

bool sameTextIgnoringCase(const std::wstring& first, const std::wstring& second) {
    if (first.size() != second.size()) return false;
    for (std::size_t at = 0; at < first.size(); ++at) {
        if (std::towlower(first[at]) != std::towlower(second[at])) return false;
    }
    return true;
}

std::wstring withoutLongPathPrefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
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

std::wstring decimalText(unsigned long number) {
    wchar_t digits[10];  // 4294967295
    wchar_t* first = digits + 10;
    do {
        *--first = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    return std::wstring(first, digits + 10);
}

}  // namespace kiv
