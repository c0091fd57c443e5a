/*
 * Folder trees are made, copied and deleted here through the Win32 file calls. A folder is listed
 * into a vector first, and copying and removal then walk that vector and call themselves for
 * subfolders. Trailing backslashes are cut before paths are joined or split, and success is judged
 * mostly by what exists on disk afterwards.
 */
#include "tests/e2e/folder_tree.h"

#include <windows.h>

#include <vector>

namespace kiv::e2e {

namespace {

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

struct Entry {
    std::wstring name;
    bool folder;
};

// The returned vector outlives the search handle, which closes on return. removeTree depends on
// that, because an open search would keep the folder from being removed.
std::vector<Entry> entriesOf(const std::wstring& folder) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return entries;
    // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW
    // is called.
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

// Stopping at three characters keeps a drive root whole: "C:\" stays, while "C:\a\" becomes
// "C:\a".
std::wstring withoutTrailingSeparator(std::wstring folder) {
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return folder;
}

}  // namespace

bool folderExists(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool makeFolders(const std::wstring& folder) {
    const std::wstring path = withoutTrailingSeparator(folder);
    // An empty path gives false, an existing folder true.
    if (path.empty() || folderExists(path)) return !path.empty();
    const size_t cut = path.find_last_of(L'\\');
    // The parent's result can be ignored, since CreateDirectoryW fails by itself when the parent
    // is missing.
    if (cut != std::wstring::npos && cut > 0) makeFolders(path.substr(0, cut));
    return ::CreateDirectoryW(path.c_str(), nullptr) || folderExists(path);
}

bool copyTree(const std::wstring& from, const std::wstring& to) {
    const std::wstring source = withoutTrailingSeparator(from);
    const std::wstring target = withoutTrailingSeparator(to);
    if (!folderExists(source) || !makeFolders(target)) return false;
    bool ok = true;
    for (const Entry& entry : entriesOf(source)) {
        const std::wstring s = source + L"\\" + entry.name;
        const std::wstring t = target + L"\\" + entry.name;
        // The copy stands left of "&& ok" so that one failure does not skip the remaining entries.
        ok = (entry.folder ? copyTree(s, t) : ::CopyFileW(s.c_str(), t.c_str(), FALSE) != 0) && ok;
    }
    return ok;
}

bool removeTree(const std::wstring& folder) {
    const std::wstring path = withoutTrailingSeparator(folder);
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    for (const Entry& entry : entriesOf(path)) {
        const std::wstring child = path + L"\\" + entry.name;
        if (entry.folder) {
            removeTree(child);
        } else {
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(child.c_str());
        }
    }
    ::RemoveDirectoryW(path.c_str());
    // RemoveDirectoryW takes only an empty folder, so anything left further down shows here.
    return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace kiv::e2e
