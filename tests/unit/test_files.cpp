/*
 * Gives tests real files to work on and clears them away afterwards. A ScratchFolder makes its own
 * directory when constructed, and its destructor hands that path to removeTree, which empties it
 * depth first. The file helpers report failure through their return values, while
 * runInAnotherProcess reports it as a gtest assertion.
 */
#include "test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "util/unique_handle.h"

namespace kiv::test {

ScratchFolder::ScratchFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    static unsigned counter = 0;
    for (;;) {
        path_ = std::wstring(temp) + L"kiv-unit-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        // Creation fails if the name exists, so a folder left by an earlier process with the same
        // id is passed over: after 1, number 2 is tried.
        if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
    path_ += L'\\';
}

ScratchFolder::~ScratchFolder() { removeTree(path_); }

bool writeFile(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // CREATE_ALWAYS has already left an empty file, so empty content needs no write.
    return bytes.empty() ||
           (::WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size());
}

std::string readFile(const std::wstring& path) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    // A file that can't be opened reads the same as an empty one.
    if (!file) return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got != 0) bytes.append(chunk, got);
    return bytes;
}

bool copyFile(const std::wstring& from, const std::wstring& to) {
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

void removeTree(const std::wstring& folder) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    WIN32_FIND_DATAW found;
    const UniqueFind search(::FindFirstFileW((base + L"*").c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            // In a do-while, continue still evaluates the condition, so the search moves on;
            // following these two entries would recurse without end.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = base + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search.get(), &found));
    }
    base.pop_back();
    ::RemoveDirectoryW(base.c_str());
}

void runInAnotherProcess(const std::wstring& command) {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring interpreter = std::wstring(system) + L"\\cmd.exe";
    // Kept in a non-const string because CreateProcessW may modify the command line buffer.
    std::wstring line = L"cmd.exe /c " + command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // A failed ASSERT returns from this function only; the calling test carries on unless it
    // checks for fatal failures.
    ASSERT_TRUE(::CreateProcessW(interpreter.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &started));
    UniqueProcessInformation child;
    child.adopt(started);
    ASSERT_EQ(::WaitForSingleObject(child.process(), 20000), WAIT_OBJECT_0);
}

bool runningOnWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kiv::test
