// Stands for the programs that open every new file as soon as it appears (on-access virus
// scanners, indexers, backup and sync clients): each file that is added to one of the folders
// watched, or renamed to a name in one, at any depth, is opened for reading with reading alone
// shared, held for a while and closed. It runs until whoever started it ends it.
//
//   e2e_busy_scanner HOLD_MS READY_EVENT LOG FOLDER...
//
// READY_EVENT, made by the test, is set once every folder is watched, so that nothing the test
// starts afterwards can make a file the scanner misses. LOG receives one line per file:
// "seen PATH" when it appeared, then "held PATH" once it was opened, or "busy PATH" when another
// program kept it from being opened for longer than a scanner tries, or "gone PATH"; and
// "overflow FOLDER" where more changed at once than the system kept to tell.

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "util/unique_handle.h"

namespace {

using kiv::UniqueFile;
using kiv::UniqueHandle;

// A file that its writer still holds without sharing is tried again this long, as a scanner
// waits to see the file once it is written.
constexpr DWORD tryForMs = 5000;
constexpr DWORD tryEveryMs = 5;

struct Watch {
    std::wstring folder;  // ends in a backslash
    UniqueFile handle;
    UniqueHandle changed;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(16384);

    bool arm() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = changed.get();
        return ::ReadDirectoryChangesW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                                       TRUE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &overlapped, nullptr) != 0;
    }
};

struct Pending {
    std::wstring path;
    DWORD since;
};

struct Held {
    UniqueFile file;
    DWORD until;
};

UniqueFile logFile;

void log(const std::wstring& what, const std::wstring& path) {
    const std::wstring line = what + L" " + path + L"\n";
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(logFile.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// True once the file is opened (and then held) or cannot be, false while it is still to be tried.
bool tryToHold(const Pending& file, DWORD holdMs, std::vector<Held>& held) {
    const DWORD attributes = ::GetFileAttributesW(file.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    UniqueFile opened(
        ::CreateFileW(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD error = ::GetLastError();
    if (opened) {
        held.push_back({std::move(opened), ::GetTickCount() + holdMs});
        log(L"held", file.path);
        return true;
    }
    if (error == ERROR_SHARING_VIOLATION && ::GetTickCount() - file.since < tryForMs) return false;
    log(error == ERROR_SHARING_VIOLATION ? L"busy" : L"gone", file.path);
    return true;
}

}  // namespace

int main() {
    int count = 0;
    const kiv::UniqueLocalMemory argumentsMemory(::CommandLineToArgvW(::GetCommandLineW(), &count));
    wchar_t* const* arguments = static_cast<wchar_t* const*>(argumentsMemory.get());
    if (!argumentsMemory || count < 5) return 2;
    const DWORD holdMs = static_cast<DWORD>(_wtoi(arguments[1]));
    const UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[2]));
    logFile =
        UniqueFile(::CreateFileW(arguments[3], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!ready || !logFile) return 3;

    if (count - 4 > MAXIMUM_WAIT_OBJECTS) return 2;
    std::vector<std::unique_ptr<Watch>> watches;
    std::vector<HANDLE> changes;
    for (int n = 4; n < count; ++n) {
        auto watch = std::make_unique<Watch>();
        watch->folder = arguments[n];
        if (watch->folder.back() != L'\\') watch->folder += L'\\';
        watch->handle = UniqueFile(::CreateFileW(
            watch->folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        watch->changed = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!watch->handle || !watch->changed || !watch->arm()) return 4;
        changes.push_back(watch->changed.get());
        watches.push_back(std::move(watch));
    }
    ::SetEvent(ready.get());

    std::vector<Pending> pending;
    std::vector<Held> held;
    for (;;) {
        // Woken by a change, by a file still to be tried, or when the first hold is over.
        DWORD timeout = INFINITE;
        const DWORD now = ::GetTickCount();
        if (!pending.empty()) timeout = tryEveryMs;
        for (const Held& file : held) {
            const DWORD left = static_cast<LONG>(file.until - now) > 0 ? file.until - now : 0;
            if (left < timeout) timeout = left;
        }
        const DWORD woken =
            ::WaitForMultipleObjects(static_cast<DWORD>(changes.size()), changes.data(), FALSE, timeout);
        if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + changes.size()) {
            Watch& watch = *watches[woken - WAIT_OBJECT_0];
            DWORD bytes = 0;
            if (!::GetOverlappedResult(watch.handle.get(), &watch.overlapped, &bytes, FALSE)) return 5;
            // No bytes: more changed than the buffer holds, and what they were is lost.
            if (bytes == 0) log(L"overflow", watch.folder);
            for (const BYTE* at = reinterpret_cast<const BYTE*>(watch.buffer.data()); bytes != 0;) {
                const auto* entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
                if (entry->Action == FILE_ACTION_ADDED || entry->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                    const std::wstring path =
                        watch.folder + std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
                    log(L"seen", path);
                    pending.push_back({path, ::GetTickCount()});
                }
                if (entry->NextEntryOffset == 0) break;
                at += entry->NextEntryOffset;
            }
            ::ResetEvent(watch.changed.get());
            if (!watch.arm()) return 6;
        } else if (woken == WAIT_FAILED) {
            return 7;
        }
        for (auto file = pending.begin(); file != pending.end();) {
            file = tryToHold(*file, holdMs, held) ? pending.erase(file) : file + 1;
        }
        for (auto file = held.begin(); file != held.end();) {
            file = static_cast<LONG>(file->until - ::GetTickCount()) <= 0 ? held.erase(file) : file + 1;
        }
    }
}
