#include "tests/driver/install_registry.h"

#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

constexpr wchar_t parentKeyPath[] = L"Software\\Kiv";
constexpr wchar_t installKeyPath[] = L"Software\\Kiv\\1.0";
constexpr wchar_t installPathValue[] = L"InstallPath";

UniqueRegKey createInstallKey() {
    UniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, installKeyPath, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                          key.put(), nullptr) != ERROR_SUCCESS) {
        return UniqueRegKey();
    }
    return key;
}

// RegSetValueExW stores the bytes as given, with one exception that Windows and Wine share: for a
// string type it counts one more unit when the unit just past the data is NUL. Bytes that are not
// NUL after the end keep an unterminated value unterminated.
bool setValueExactly(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
    std::vector<BYTE> guarded = data;
    guarded.insert(guarded.end(), {'?', '?', '?', '?'});
    return ::RegSetValueExW(key, name, 0, type, guarded.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool keyExists(const wchar_t* path) {
    UniqueRegKey key;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

}  // namespace

std::vector<BYTE> textBytes(const std::wstring& text, bool terminated) {
    const auto* first = reinterpret_cast<const BYTE*>(text.c_str());
    const size_t units = text.size() + (terminated ? 1 : 0);
    return std::vector<BYTE>(first, first + units * sizeof(wchar_t));
}

bool setInstallPath(DWORD type, const std::vector<BYTE>& data) {
    UniqueRegKey key = createInstallKey();
    return key && setValueExactly(key.get(), installPathValue, type, data);
}

bool createEmptyInstallKey() {
    UniqueRegKey key = createInstallKey();
    if (!key) return false;
    const LONG status = ::RegDeleteValueW(key.get(), installPathValue);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool deleteInstallKey() {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, installKeyPath);
    // Fails, as it should, while the parent still holds something that is not ours.
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, parentKeyPath);
    return !keyExists(installKeyPath);
}

}  // namespace kiv::e2e

namespace kiv::e2e {

namespace {

const wchar_t sessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t pendingRenamesValue[] = L"PendingFileRenameOperations";

}  // namespace

std::vector<std::wstring> pendingRenames() {
    std::vector<std::wstring> entries;
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManagerKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return entries;
    }
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key.get(), pendingRenamesValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return entries;
    }
    std::vector<wchar_t> units(size / sizeof(wchar_t) + 2, L'\0');
    if (::RegQueryValueExW(key.get(), pendingRenamesValue, nullptr, &type, reinterpret_cast<BYTE*>(units.data()),
                           &size) != ERROR_SUCCESS) {
        return entries;
    }
    // NUL-separated texts, ended by an empty one; a deletion's target is an empty text too, so
    // the list is read by pairs up to the end of the data.
    const size_t count = size / sizeof(wchar_t);
    for (size_t at = 0; at < count;) {
        const std::wstring entry(units.data() + at);
        at += entry.size() + 1;
        if (entry.empty() && entries.size() % 2 == 0) break;
        entries.push_back(entry);
    }
    return entries;
}

bool clearPendingRenames() {
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManagerKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    const LONG result = ::RegDeleteValueW(key.get(), pendingRenamesValue);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

std::optional<SavedPendingRenames> savePendingRenames() {
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManagerKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    SavedPendingRenames saved;
    DWORD size = 0;
    LONG result = ::RegQueryValueExW(key.get(), pendingRenamesValue, nullptr, &saved.type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) return saved;
    // The value may grow between the two calls (MoveFileExW in a program beside the test).
    while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        saved.bytes.resize(size);
        result = ::RegQueryValueExW(key.get(), pendingRenamesValue, nullptr, &saved.type, saved.bytes.data(), &size);
        if (result == ERROR_SUCCESS) {
            saved.bytes.resize(size);
            saved.present = true;
            return saved;
        }
    }
    return std::nullopt;
}

bool restorePendingRenames(const SavedPendingRenames& saved) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManagerKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    if (saved.present) return setValueExactly(key.get(), pendingRenamesValue, saved.type, saved.bytes);
    const LONG result = ::RegDeleteValueW(key.get(), pendingRenamesValue);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

bool restartWindows() {
    const std::vector<std::wstring> entries = pendingRenames();
    bool all = entries.size() % 2 == 0;
    for (size_t at = 0; at + 1 < entries.size(); at += 2) {
        const auto win32 = [](std::wstring path) {
            if (!path.empty() && path[0] == L'!') path.erase(0, 1);
            if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
            return path;
        };
        const std::wstring& target = entries[at + 1];
        const bool done = target.empty() ? ::DeleteFileW(win32(entries[at]).c_str()) != 0
                                         : ::MoveFileExW(win32(entries[at]).c_str(), win32(target).c_str(),
                                                         target[0] == L'!' ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
        all = all && done;
    }
    return clearPendingRenames() && all;
}

}  // namespace kiv::e2e
