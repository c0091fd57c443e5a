#include "tests/driver/driver.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "tests/driver/wine_path.h"

namespace kiv::e2e {

namespace {

// A cross-process message that takes longer than this means the program is hung.
constexpr UINT messageTimeoutMs = 2000;
// Under Wine the message box's text is static control 0xFFFF, as on Windows.
constexpr int messageBoxTextId = 0xFFFF;

std::wstring windowText(HWND window) {
    // WM_GETTEXT is marshalled across processes, unlike a plain read of foreign memory.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, messageTimeoutMs, &length)) {
        return {};
    }
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                               SMTO_ABORTIFHUNG, messageTimeoutMs, &copied)) {
        return {};
    }
    return std::wstring(buffer.data(), copied);
}

std::wstring classNameOf(HWND window) {
    wchar_t name[256] = {};
    const int length = ::GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

ButtonState buttonState(HWND dialog, int id) {
    ButtonState state;
    const HWND button = ::GetDlgItem(dialog, id);
    if (button == nullptr) return state;
    state.exists = true;
    // The control's own style bit: IsWindowVisible would also say false for a shown button of a
    // dialog that is not yet visible.
    const LONG style = ::GetWindowLongW(button, GWL_STYLE);
    state.visible = (style & WS_VISIBLE) != 0;
    state.enabled = (style & WS_DISABLED) == 0;
    state.caption = windowText(button);
    return state;
}

// The message text of a message box: control 0xFFFF where the system follows the Windows
// template, otherwise the first text-bearing static control that is not an icon.
std::wstring messageBoxText(HWND box) {
    if (HWND text = ::GetDlgItem(box, messageBoxTextId)) return windowText(text);
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        if (_wcsicmp(classNameOf(child).c_str(), L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON) {
            std::wstring text = windowText(child);
            if (!text.empty()) return text;
        }
    }
    return {};
}

Screen readScreen(HWND window) {
    Screen screen;
    screen.window = window;
    screen.seenAt = ::GetTickCount();
    screen.className = classNameOf(window);
    screen.title = windowText(window);
    ::GetWindowRect(window, &screen.rect);
    screen.ok = buttonState(window, IDOK);
    screen.cancel = buttonState(window, IDCANCEL);
    if (HWND message = ::GetDlgItem(window, messageControlId)) {
        screen.text = windowText(message);
        screen.textStyle = ::GetWindowLongW(message, GWL_STYLE);
    } else {
        screen.text = messageBoxText(window);
    }
    return screen;
}

struct Search {
    DWORD processId;
    const std::set<HWND>* reported;
    HWND found;
};

BOOL CALLBACK findNewWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !::IsWindowVisible(window)) return TRUE;
    if (search->reported->count(window) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

std::wstring openWindowsOf(DWORD processId) {
    // Lists every visible window of the program by marking each one seen in turn.
    std::set<HWND> seen;
    std::wstring list;
    for (;;) {
        Search search{processId, &seen, nullptr};
        ::EnumWindows(findNewWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) break;
        seen.insert(search.found);
        list += L"[" + describe(readScreen(search.found)) + L"] ";
    }
    return list.empty() ? L"no window open" : list;
}

bool waitUntilGone(HWND window, DWORD timeoutMs, DWORD pollMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += pollMs) {
        if (!::IsWindow(window)) return true;
        ::Sleep(pollMs);
    }
    return !::IsWindow(window);
}

INPUT keyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

bool sendInputs(std::vector<INPUT> inputs) {
    return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

bool pressKeys(HWND window, const std::vector<WORD>& keys, std::wstring& error) {
    if (!bringToForeground(window)) {
        error = L"the window did not become the foreground window";
        return false;
    }
    std::vector<INPUT> inputs;
    for (WORD key : keys) inputs.push_back(keyInput(key, false));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) inputs.push_back(keyInput(*key, true));
    if (!sendInputs(inputs)) {
        error = L"SendInput refused the keys";
        return false;
    }
    return true;
}

INPUT mouseInput(POINT point, DWORD buttonFlags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = absoluteCoordinate(point.x, ::GetSystemMetrics(SM_CXSCREEN));
    input.mi.dy = absoluteCoordinate(point.y, ::GetSystemMetrics(SM_CYSCREEN));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttonFlags;
    return input;
}

// The move and both button events carry the position themselves. A button event without one
// takes wherever the cursor is when it arrives, and the clicked program moves the cursor too:
// under Wine, a window mapped under the pointer gets an X EnterNotify that the program's X11
// driver turns into a move to the pointer's old place whenever it reads its X events, which can
// fall between a SetCursorPos and the button events and put the click beside the button.
bool sendClick(POINT point) {
    return sendInputs(
        {mouseInput(point, 0), mouseInput(point, MOUSEEVENTF_LEFTDOWN), mouseInput(point, MOUSEEVENTF_LEFTUP)});
}

bool clickInWindow(HWND window, POINT point, std::wstring& error) {
    if (!bringToForeground(window)) {
        error = L"the window did not become the foreground window";
        return false;
    }
    if (!sendClick(point)) {
        error = L"SendInput refused the click";
        return false;
    }
    return true;
}

std::wstring windowName(HWND window) {
    if (window == nullptr) return L"none";
    wchar_t handle[16] = {};
    swprintf(handle, 16, L"%p", static_cast<void*>(window));
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    std::wstring name = std::wstring(handle) + L" " + classNameOf(window);
    if (const int id = ::GetDlgCtrlID(window)) name += L" id " + std::to_wstring(id);
    name += L" \"" + showControls(windowText(window)) + L"\" of process " + std::to_wstring(process);
    return name;
}

std::wstring pointText(POINT point) { return L"(" + std::to_wstring(point.x) + L"," + std::to_wstring(point.y) + L")"; }

}  // namespace

// What the input system looked like to the driver: enough to tell from a test log alone why an
// answer that was given did not reach the window.
std::wstring inputState(HWND window, const POINT* aimedAt) {
    std::wstring state = L"window " + windowName(window) + (::IsWindow(window) ? L"" : L" (gone)") +
                         (::IsWindowVisible(window) ? L", visible" : L", not visible") +
                         (::IsWindowEnabled(window) ? L", enabled" : L", disabled");
    state += L"; foreground " + windowName(::GetForegroundWindow());
    GUITHREADINFO thread{};
    thread.cbSize = sizeof(thread);
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread)) {
        state += L"; its thread's active " + windowName(thread.hwndActive) + L", focus " +
                 windowName(thread.hwndFocus) + L", capture " + windowName(thread.hwndCapture);
    }
    POINT cursor{};
    if (::GetCursorPos(&cursor)) {
        state += L"; cursor at " + pointText(cursor) + L" over " + windowName(::WindowFromPoint(cursor));
    }
    if (aimedAt != nullptr) {
        state += L"; aimed at " + pointText(*aimedAt) + L" over " + windowName(::WindowFromPoint(*aimedAt));
    }
    return state;
}

namespace {

bool clickButton(const Screen& screen, int id, const ButtonState& state, POINT& point, std::wstring& error) {
    if (!state.exists || !state.visible || !state.enabled) {
        error = std::wstring(L"button ") + (id == IDOK ? L"IDOK" : L"IDCANCEL") + L" cannot be clicked: " +
                (!state.exists    ? L"missing"
                 : !state.visible ? L"hidden"
                                  : L"disabled");
        return false;
    }
    const HWND button = ::GetDlgItem(screen.window, id);
    RECT rect{};
    ::GetWindowRect(button, &rect);
    point = POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    // A click that would land on anything but the button is not given at all.
    if (::WindowFromPoint(point) != button) {
        error = L"the button's middle " + pointText(point) + L" lies under " + windowName(::WindowFromPoint(point));
        return false;
    }
    return clickInWindow(screen.window, point, error);
}

LRESULT hitTest(HWND window, int x, int y) {
    DWORD_PTR result = HTNOWHERE;
    ::SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, messageTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

bool findCloseBox(HWND window, POINT& point) {
    RECT box{};
    if (!closeBoxRect(window, box)) return false;
    point = POINT{(box.left + box.right - 1) / 2, (box.top + box.bottom - 1) / 2};
    return true;
}

// This process's environment with the given variables replaced or added, as the block that
// CreateProcessW takes: NAME=VALUE entries, each ended by a NUL, and one more NUL at the end.
std::vector<wchar_t> environmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    std::vector<wchar_t> block;
    auto add = [&block](const std::wstring& entry) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    };
    if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            // Entries such as "=C:=C:\" begin with '='; their name runs to the second one.
            const wchar_t* equals = wcschr(entry + 1, L'=');
            const std::wstring name(entry, equals != nullptr ? static_cast<size_t>(equals - entry) : wcslen(entry));
            const bool replaced = std::any_of(variables.begin(), variables.end(), [&name](const auto& variable) {
                return _wcsicmp(variable.first.c_str(), name.c_str()) == 0;
            });
            if (!replaced) add(entry);
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : variables) add(name + L"=" + value);
    block.push_back(L'\0');
    return block;
}

}  // namespace

// SendInput's absolute coordinates span the primary screen in 65536 units on each axis, and the
// system turns one back into the pixel (value * size) >> 16. The value a quarter of a pixel
// into the pixel's span gives that very pixel under this rule, and under a rounding rule too.
// The close box is wherever the window's own hit test says HTCLOSE: the title bar's
// layout belongs to the system and differs between themes and Wine.
bool closeBoxRect(HWND window, RECT& box) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const int bottom = std::min<LONG>(rect.bottom, rect.top + 48);
    for (int y = rect.top; y < bottom; ++y) {
        for (int x = rect.right - 1; x > rect.right - 96 && x > rect.left; --x) {
            if (hitTest(window, x, y) != HTCLOSE) continue;
            int left = x;
            while (left > rect.left && hitTest(window, left - 1, y) == HTCLOSE) --left;
            int lower = y;
            while (lower + 1 < bottom && hitTest(window, x, lower + 1) == HTCLOSE) ++lower;
            box = RECT{left, y, x + 1, lower + 1};
            return true;
        }
    }
    return false;
}

// Keyboard and mouse input goes to the foreground window, which a window of another process
// only becomes on request. Wine grants the request to any process (Windows would refuse it to a
// process that is not in the foreground itself, unless it has just started the target).
bool bringToForeground(HWND window) {
    constexpr DWORD pollMs = 10;
    for (DWORD waited = 0; waited < 2000; waited += pollMs) {
        if (::GetForegroundWindow() == window) return true;
        ::SetForegroundWindow(window);
        ::Sleep(pollMs);
    }
    return ::GetForegroundWindow() == window;
}

bool clickAt(POINT point) { return sendClick(point); }

bool pressKey(WORD key) { return sendInputs({keyInput(key, false), keyInput(key, true)}); }

POINT middleOf(HWND window, int controlId) {
    RECT rect{};
    ::GetWindowRect(::GetDlgItem(window, controlId), &rect);
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

LONG absoluteCoordinate(LONG pixel, int size) {
    return static_cast<LONG>((static_cast<long long>(pixel) * 4 + 1) * 65536 / (4LL * size));
}

const wchar_t* answerName(Answer answer) {
    switch (answer) {
        case Answer::Ok: return L"OK";
        case Answer::Cancel: return L"Cancel";
        case Answer::Enter: return L"Enter";
        case Answer::Escape: return L"Escape";
        case Answer::CloseBox: return L"close box";
        case Answer::AltF4: return L"Alt+F4";
        case Answer::OkMessage: return L"BM_CLICK on OK";
        case Answer::CancelMessage: return L"BM_CLICK on Cancel";
    }
    return L"?";
}

bool Screen::isPrompt() const { return className == dialogClass && title == promptTitle; }

bool Screen::isErrorBox() const { return className == dialogClass && title == L"Error"; }

std::wstring describe(const Screen& screen) {
    auto button = [](const wchar_t* name, const ButtonState& state) {
        if (!state.exists) return std::wstring(name) + L" missing";
        return std::wstring(name) + L" \"" + state.caption + L"\"" + (state.visible ? L"" : L" hidden") +
               (state.enabled ? L"" : L" disabled");
    };
    return screen.className + L" \"" + showControls(screen.title) + L"\": \"" + showControls(screen.text) + L"\"; " +
           button(L"IDOK", screen.ok) + L", " + button(L"IDCANCEL", screen.cancel);
}

namespace {

// A job whose processes all end when its last handle closes. Processes that a process in it
// starts are in it too.
UniqueHandle newJobEndingWithItsHandle() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        job.reset();
    }
    return job;
}

}  // namespace

std::unique_ptr<ProgramRun> ProgramRun::start(const StartOptions& options, std::wstring& error) {
    std::wstring commandLine = L"\"" + options.program + L"\"";
    if (!options.arguments.empty()) commandLine += L" " + options.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> environment;
    if (!options.environment.empty()) environment = environmentBlock(options.environment);
    // The test's own process takes its place on the desktop first. Under Wine the process that
    // first needs the desktop starts the desktop's process (explorer.exe), which would otherwise
    // be a child of the program in the job, and end with it, taking every window of the session.
    ::GetDesktopWindow();
    UniqueHandle job = newJobEndingWithItsHandle();
    if (!job) {
        error = L"CreateJobObjectW failed with error " + std::to_wstring(::GetLastError());
        return nullptr;
    }
    // Started suspended, so that it is in the job before it can start anything itself.
    if (!::CreateProcessW(options.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                          environment.empty() ? nullptr : environment.data(),
                          options.currentFolder.empty() ? nullptr : options.currentFolder.c_str(), &startup, &info)) {
        error = L"CreateProcessW failed with error " + std::to_wstring(::GetLastError()) + L" for " + commandLine;
        return nullptr;
    }
    std::unique_ptr<ProgramRun> run(new ProgramRun());
    run->process_.adopt(info);
    run->processId_ = info.dwProcessId;
    run->pollMs_ = options.pollMs == 0 ? 1 : options.pollMs;
    if (!::AssignProcessToJobObject(job.get(), info.hProcess)) {
        error = L"AssignProcessToJobObject failed with error " + std::to_wstring(::GetLastError());
        return nullptr;  // the program, still suspended, is ended with the run
    }
    run->job_ = std::move(job);
    ::ResumeThread(info.hThread);
    return run;
}

ProgramRun::~ProgramRun() {
    if (::WaitForSingleObject(process_.process(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.process(), 0xDEAD);
        ::WaitForSingleObject(process_.process(), 5000);
    }
    job_.reset();
}

Event ProgramRun::next(DWORD timeoutMs) {
    Event event;
    for (DWORD waited = 0;; waited += pollMs_) {
        Search search{processId_, &reported_, nullptr};
        ::EnumWindows(findNewWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            reported_.insert(search.found);
            event.kind = Event::Kind::Window;
            event.screen = readScreen(search.found);
            return event;
        }
        if (::WaitForSingleObject(process_.process(), 0) == WAIT_OBJECT_0) {
            event.kind = Event::Kind::Exited;
            ::GetExitCodeProcess(process_.process(), &event.exitCode);
            return event;
        }
        if (waited >= timeoutMs) break;
        ::Sleep(pollMs_);
    }
    event.kind = Event::Kind::TimedOut;
    event.detail =
        L"no new window and no exit within " + std::to_wstring(timeoutMs) + L" ms; " + openWindowsOf(processId_);
    return event;
}

void ProgramRun::waitUntilItTakesInput(const Screen& screen) {
    // A little past the double-click time, for the granularity of the tick count (some 16 ms on
    // Windows).
    const DWORD waitUntil = screen.seenAt + ::GetDoubleClickTime() + 50;
    const LONG left = static_cast<LONG>(waitUntil - ::GetTickCount());
    if (left > 0) ::Sleep(static_cast<DWORD>(left));
}

bool ProgramRun::answer(const Screen& screen, Answer answer, std::wstring& error) {
    if (answer != Answer::OkMessage && answer != Answer::CancelMessage) waitUntilItTakesInput(screen);
    bool sent = false;
    POINT point{};
    bool clicked = false;
    switch (answer) {
        case Answer::Ok: sent = clicked = clickButton(screen, IDOK, screen.ok, point, error); break;
        case Answer::Cancel: sent = clicked = clickButton(screen, IDCANCEL, screen.cancel, point, error); break;
        case Answer::Enter: sent = pressKeys(screen.window, {VK_RETURN}, error); break;
        case Answer::Escape: sent = pressKeys(screen.window, {VK_ESCAPE}, error); break;
        case Answer::AltF4: sent = pressKeys(screen.window, {VK_MENU, VK_F4}, error); break;
        case Answer::OkMessage:
        case Answer::CancelMessage: {
            const HWND button = ::GetDlgItem(screen.window, answer == Answer::OkMessage ? IDOK : IDCANCEL);
            sent = button != nullptr && ::PostMessageW(button, BM_CLICK, 0, 0);
            if (!sent) error = L"the button is not there";
            break;
        }
        case Answer::CloseBox: {
            if (!findCloseBox(screen.window, point)) {
                error = L"the window has no close box";
                return false;
            }
            sent = clicked = clickInWindow(screen.window, point, error);
            break;
        }
    }
    if (!sent) {
        error += L"; " + inputState(screen.window, nullptr);
        return false;
    }
    // What the input system looked like just after the answer was given, kept for the report.
    const std::wstring afterInput = inputState(screen.window, clicked ? &point : nullptr);
    if (!waitUntilGone(screen.window, defaultTimeoutMs, pollMs_)) {
        error = std::wstring(L"the window stayed open after ") + answerName(answer) + L": the " +
                (clicked ? L"click" : L"keys") + L" did not reach it. Just after the input: " + afterInput +
                L". Now: " + inputState(screen.window, clicked ? &point : nullptr);
        return false;
    }
    return true;
}

bool ProgramRun::waitForExit(DWORD& exitCode, DWORD timeoutMs) {
    if (::WaitForSingleObject(process_.process(), timeoutMs) != WAIT_OBJECT_0) return false;
    return ::GetExitCodeProcess(process_.process(), &exitCode) != 0;
}

}  // namespace kiv::e2e
