/*
 * Walks folder trees through Win32 calls to snapshot, compare, create, copy and delete them. The
 * recursive operations share one listing helper and trim trailing backslashes from their folder
 * first, so a child's path is joined with a single separator. A snapshot maps relative paths to
 * bytes, which lets two trees be compared without touching the disk again. Copying and deleting
 * carry on past a failed item and report the outcome at the end.
 */
#include "tests/driver/folder_tree.h"

#include <windows.h>

#include <vector>

#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

struct Entry {
    std::wstring name;
    bool folder;
};

// The level is listed in full before the caller acts on it, so deleting children cannot disturb a
// running enumeration. A folder that cannot be listed gives the same empty result as an empty one.
std::vector<Entry> entriesOf(const std::wstring& folder) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data{};
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return entries;
    do {
        const std::wstring name = data.cFileName;
        // Following these two names would make the recursive callers loop on the same folder or
        // climb to its parent.
        if (name == L"." || name == L"..") continue;
        entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

std::wstring withoutTrailingSeparator(std::wstring folder) {
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// `prefix` is empty or ends in a backslash: ui\a.htm yields the keys "ui\" and "ui\a.htm".
void readInto(const std::wstring& folder, const std::wstring& prefix, TreeContents& contents) {
    for (const Entry& entry : entriesOf(folder)) {
        const std::wstring path = folder + L"\\" + entry.name;
        if (entry.folder) {
            // Its own entry makes an empty subfolder show up in a comparison.
            contents[prefix + entry.name + L"\\"] = std::string();
            readInto(path, prefix + entry.name + L"\\", contents);
        } else {
            contents[prefix + entry.name] = readFile(path);
        }
    }
}

}  // namespace

std::string readFile(const std::wstring& path) {
    // Read sharing only would refuse files that the program under test still holds for writing.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return std::string();
    std::string bytes;
    // A successful read of zero bytes marks the end of the file; a failed read also ends the loop
    // and keeps the bytes gathered so far.
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

TreeContents readTree(const std::wstring& folder) {
    TreeContents contents;
    readInto(withoutTrailingSeparator(folder), L"", contents);
    return contents;
}

std::vector<std::wstring> treeDifferences(const TreeContents& expected, const TreeContents& actual) {
    std::vector<std::wstring> lines;
    for (const auto& [path, bytes] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            lines.push_back(L"missing " + path);
        } else if (found->second != bytes) {
            lines.push_back(L"different " + path + L" (" + std::to_wstring(found->second.size()) + L" bytes, " +
                            std::to_wstring(bytes.size()) + L" expected)");
        }
    }
    for (const auto& entry : actual) {
        if (expected.count(entry.first) == 0) lines.push_back(L"added " + entry.first);
    }
    return lines;
}

bool folderExists(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool makeFolders(const std::wstring& folder) {
    const std::wstring path = withoutTrailingSeparator(folder);
    if (path.empty() || folderExists(path)) return !path.empty();
    const size_t cut = path.find_last_of(L'\\');
    // The parent's result is not needed, since creating the last folder fails without it. For
    // c:\a\b the cut is at 4 and the parent is c:\a.
    if (cut != std::wstring::npos && cut > 0) makeFolders(path.substr(0, cut));
    // The second test accepts a folder that appeared in the meantime, but not a file of that name.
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
        // The copy stands before `&& ok` so that it still runs after an earlier failure.
        ok = (entry.folder ? copyTree(s, t) : ::CopyFileW(s.c_str(), t.c_str(), FALSE) != 0) && ok;
    }
    return ok;
}

bool removeTree(const std::wstring& folder) {
    const std::wstring path = withoutTrailingSeparator(folder);
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    // Children go first because RemoveDirectoryW takes only an empty folder, and attributes are
    // reset because DeleteFileW refuses read-only files.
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
    return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace kiv::e2e
