#include "discovery/pending_restart.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "util/path_text.h"
#include "util/unique_handle.h"

namespace kiv {

namespace {

const wchar_t sessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Windows reads both values at its restart; the second holds what did not fit in the first.
const wchar_t* const pendingValues[] = {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"};

// The texts of a REG_MULTI_SZ value that are not empty, or none when it is missing or of another type.
std::vector<std::wstring> multiStrings(HKEY key, const wchar_t* value) {
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ) {
        return {};
    }
    std::vector<wchar_t> units(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(units.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) != ERROR_SUCCESS) {
        return {};
    }
    // A deletion's target is an empty text, so the value is read to the end of its data rather
    // than to the first empty text.
    std::vector<std::wstring> strings;
    const std::size_t count = std::min<std::size_t>(size / sizeof(wchar_t), units.size() - 1);
    for (std::size_t at = 0; at < count;) {
        std::wstring text(&units[at]);
        at += text.size() + 1;
        if (!text.empty()) strings.push_back(std::move(text));
    }
    return strings;
}

// An entry's path as a Win32 path: without the "!" that marks a replacing move and without
// the native "\??\" prefix.
std::wstring win32Path(std::wstring entry) {
    if (!entry.empty() && entry[0] == L'!') entry.erase(0, 1);
    if (entry.rfind(L"\\??\\", 0) == 0) entry.erase(0, 4);
    return entry;
}

bool startsWithFolder(const std::wstring& path, const std::wstring& folder) {
    return !folder.empty() && path.size() >= folder.size() &&
           sameTextIgnoringCase(path.substr(0, folder.size()), folder);
}

std::wstring fullPath(const std::wstring& path) {
    return textFromGrowingBuffer(
        [&](wchar_t* buffer, DWORD units) { return ::GetFullPathNameW(path.c_str(), units, buffer, nullptr); });
}

}  // namespace

bool restartWillChange(const std::wstring& folder) {
    // Entries name their files in the native form, which win32Path turns into a plain path.
    std::wstring composing = withoutLongPathPrefix(fullPath(folder.empty() ? L"." : folder));
    appendSeparator(composing);
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManagerKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    for (const wchar_t* value : pendingValues) {
        for (const std::wstring& entry : multiStrings(key.get(), value)) {
            if (startsWithFolder(win32Path(entry), composing)) return true;
        }
    }
    return false;
}

}  // namespace kiv
