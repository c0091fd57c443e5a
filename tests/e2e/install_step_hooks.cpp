// For tests only, never part of the product: the install stage's named steps (app/install_steps.h)
// in an updater built for the crash and failure tests. The test names what happens at which
// steps in the variable KIV_TEST_STEPS, rules separated by ";", each "ACTION|STEP|FILE":
//   end     the updater ends at once, as a crash would; a delta tool it started runs on
//   cut     the updater and the delta tool it runs end at once, as at a power cut
//   refuse  the step fails, as the system could make it fail: with access denied
//   refuse once  the step fails so the first time it is reached, and goes ahead after that, as a
//          program that holds a file for a moment makes a step fail once
//   wait    the updater sets the event named in KIV_TEST_ARRIVED, waits until the test sets the
//           one named in KIV_TEST_CONTINUE (a few minutes at most), and then goes ahead, so
//           that the test can do what it likes while a run is at that step
// A rule that names a step which no run has, or an action of no such kind, ends the updater at
// its start with an exit code of its own: a test that meant a step must never pass because its
// rule matched nothing.
// At "decoding" (whose file is the rebuilt library's path; the rule names the library) the
// updater ends only once the tool has begun to write it, so that it ends mid-decode. (Under Wine
// a child that loses its parent while it is still starting up never runs on.)

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "app/install_steps.h"
#include "util/unique_handle.h"

namespace kiv {

namespace {

// The exit code of a run ended at a step, which no run of the product gives.
constexpr UINT endedAtStep = 0xDEAD;

// One rule of KIV_TEST_STEPS, "ACTION|STEP|FILE"; a rule without its two bars has no action.
struct Rule {
    std::wstring action, step, file;
};

std::vector<Rule> rules() {
    wchar_t buffer[4096] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"KIV_TEST_STEPS", buffer, 4096);
    const std::wstring all = length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
    std::vector<Rule> parsed;
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find(L';', start);
        if (end == std::wstring::npos) end = all.size();
        const std::wstring rule = all.substr(start, end - start);
        start = end + 1;
        const std::size_t first = rule.find(L'|'), second = rule.find(L'|', first + 1);
        if (first == std::wstring::npos || second == std::wstring::npos) {
            parsed.push_back({L"", rule, L""});
            continue;
        }
        parsed.push_back({rule.substr(0, first), rule.substr(first + 1, second - first - 1), rule.substr(second + 1)});
    }
    return parsed;
}

// What the rules call the step's file: at "decoding" the library's name.
std::wstring fileNamedByRules(const std::wstring& step, const std::wstring& file) {
    return step == L"decoding" ? file.substr(file.find_last_of(L'\\') + 1) : file;
}

// The exit code of a run whose rules name a step or an action that does not exist.
constexpr UINT unknownRule = 0xBAD5;

const wchar_t* const actions[] = {L"end", L"cut", L"refuse", L"refuse once", L"wait"};

template <std::size_t count>
bool isOneOf(const std::wstring& text, const wchar_t* const (&names)[count]) {
    for (const wchar_t* name : names) {
        if (text == name) return true;
    }
    return false;
}

// Checked once, as the updater starts.
bool rulesAreKnown() {
    for (const Rule& rule : rules()) {
        if (!isOneOf(rule.action, actions) || !isOneOf(rule.step, installStepNames)) return false;
    }
    return true;
}

const bool rulesChecked = rulesAreKnown() || (::ExitProcess(unknownRule), false);

// The action of the rule for this step and file, or an empty text.
std::wstring actionAt(const std::wstring& step, const std::wstring& file) {
    for (const Rule& rule : rules()) {
        if (rule.step == step && rule.file == fileNamedByRules(step, file)) return rule.action;
    }
    return std::wstring();
}

// When the process started, or 0 when the system does not say.
ULONGLONG startedAt(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A process that names this one as its parent but started before it is no child of it: process
// ids are reused, and a process whose parent has ended keeps naming that parent's id (under Wine
// that is how Wine's own desktop process, started by the session's first program, can look like
// a child of an updater, and ending it takes every window of the session with it).
void endChildren() {
    const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    const ULONGLONG ownStart = startedAt(::GetCurrentProcess());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != ::GetCurrentProcessId()) continue;
        const UniqueHandle child(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                               FALSE, entry.th32ProcessID));
        const ULONGLONG childStart = child ? startedAt(child.get()) : 0;
        if (child && (childStart == 0 || ownStart == 0 || childStart >= ownStart)) {
            ::TerminateProcess(child.get(), endedAtStep);
            ::WaitForSingleObject(child.get(), 5000);
        }
    }
}

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[256] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 256);
    return length > 0 && length < 256 ? std::wstring(buffer, length) : std::wstring();
}

// The events are the test's, made before it started the updater. A wait without them, or one
// that the test never ends, still ends: the test's run of the updater ends it at the latest.
void waitForTheTest() {
    const UniqueHandle arrived(::OpenEventW(EVENT_MODIFY_STATE, FALSE, variable(L"KIV_TEST_ARRIVED").c_str()));
    const UniqueHandle mayGoOn(::OpenEventW(SYNCHRONIZE, FALSE, variable(L"KIV_TEST_CONTINUE").c_str()));
    if (!arrived || !mayGoOn) return;
    ::SetEvent(arrived.get());
    ::WaitForSingleObject(mayGoOn.get(), 300000);
}

[[noreturn]] void endHere(bool withChildren) {
    if (withChildren) endChildren();
    ::TerminateProcess(::GetCurrentProcess(), endedAtStep);
    for (;;) ::Sleep(INFINITE);
}

// Ends the process once the tool has begun to write the rebuilt library, from a thread of its
// own: the install stage's thread is by then waiting for the tool.
struct DecodeWatch {
    std::wstring rebuilt;
    bool cut;
};

// How long the updater waits, at most, for the tool to begin writing before it ends all the same:
// a bound of time, not of tries, which a loaded machine would stretch. The tests wait longer
// than this for a cut run to end (cutAtDecodingTimeoutMs in tests/e2e/install_runs.h).
constexpr DWORD decodeWatchBoundMs = 60000;

DWORD WINAPI endOnceTheToolWrites(void* parameter) {
    const DecodeWatch* watch = static_cast<const DecodeWatch*>(parameter);
    for (const DWORD started = ::GetTickCount(); ::GetTickCount() - started < decodeWatchBoundMs; ::Sleep(1)) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(watch->rebuilt.c_str(), GetFileExInfoStandard, &data) &&
            (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0)) {
            break;
        }
    }
    endHere(watch->cut);
}

}  // namespace

bool atInstallStep(InstallStep which, const std::wstring& file) {
    const wchar_t* const step = nameOfStep(which);
    const std::wstring action = actionAt(step, file);
    if (action.empty()) return true;
    if (action == L"refuse") {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (action == L"refuse once") {
        // Each step and file once in the process's life.
        static std::vector<std::wstring> refused;
        const std::wstring key = std::wstring(step) + L"|" + file;
        for (const std::wstring& done : refused) {
            if (done == key) return true;
        }
        refused.push_back(key);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (action == L"wait") {
        waitForTheTest();
        return true;
    }
    const bool cut = action == L"cut";
    if (which == InstallStep::Decoding) {
        static DecodeWatch watch;
        watch = {file, cut};
        const UniqueHandle thread(::CreateThread(nullptr, 0, endOnceTheToolWrites, &watch, 0, nullptr));
        if (thread) return true;
    }
    endHere(cut);
}

}  // namespace kiv
