/*
 * Drives another program from outside the way a person would: it starts the process, polls for its
 * visible top-level windows, reads their text and buttons, and answers with synthetic keys or
 * clicks. The calls form a loop: start launches the program, next returns a new window, the exit
 * or a timeout, and answer acts on the window that next returned and waits until it is destroyed.
 * The set of reported handles ties successive next calls together, so a window is handed out once
 * and then passed over. Screen is a snapshot taken when the window is found, and answer relies on
 * its button states without reading them again. Failures to start or answer are described in the
 * caller's error string.
 */
#include "tests/e2e/driver.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "tests/e2e/wine_path.h"

namespace kiv::e2e {

namespace {

// A cross-process message that takes longer than this means the program is hung.
constexpr UINT messageTimeoutMs = 2000;
// Under Wine the message box's text is static control 0xFFFF, as on Windows.
constexpr int messageBoxTextId = 0xFFFF;

// A timeout gives the same empty string as a window without text, so callers cannot tell the two
// apart. With two messages, one call can block for up to twice messageTimeoutMs.
std::wstring windowText(HWND window) {
    // WM_GETTEXT is marshalled across processes, unlike a plain read of foreign memory.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, messageTimeoutMs, &length)) {
        return {};
    }
    // WM_GETTEXTLENGTH leaves out the terminating NUL but the size passed with WM_GETTEXT includes
    // it: for "Next>" the length is 5, the buffer 6 and copied 5 again.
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
        // Window class names ignore case, hence _wcsicmp. The static type is a number in the low
        // style bits, not a set of flags, so it is masked out and compared whole: SS_CENTER (1)
        // shares a bit with SS_ICON (3) but is text.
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
    screen.className = classNameOf(window);
    screen.title = windowText(window);
    ::GetWindowRect(window, &screen.rect);
    screen.ok = buttonState(window, IDOK);
    screen.cancel = buttonState(window, IDCANCEL);
    // A dialog with a messageControlId control is read through it; without that control the window
    // is read as a system message box.
    if (HWND message = ::GetDlgItem(window, messageControlId)) {
        screen.text = windowText(message);
    } else {
        screen.text = messageBoxText(window);
    }
    return screen;
}

// Passed through the LPARAM of EnumWindows, in and out. The reported set is borrowed and must
// outlive the enumeration; found stays null when no window matches.
struct Search {
    DWORD processId;
    const std::set<HWND>* reported;
    HWND found;
};

// Returning FALSE at the first match stops the enumeration and makes EnumWindows itself return
// FALSE, so callers check found instead of that result.
BOOL CALLBACK findNewWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // A hidden window is skipped without being recorded, so it can still be found by a later
    // search once it is shown.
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

// The pollMs value must not be 0, or waited would never advance. Only the sleeps are counted, so
// the real wait can be somewhat longer. The check after the loop covers the last sleep.
bool waitUntilGone(HWND window, DWORD timeoutMs, DWORD pollMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += pollMs) {
        if (!::IsWindow(window)) return true;
        ::Sleep(pollMs);
    }
    return !::IsWindow(window);
}

// Keyboard and mouse input goes to the foreground window, which a window of another process
// only becomes on request. Wine grants the request to any process (Windows would refuse it to a
// process that is not in the foreground itself, unless it has just started the target).
bool bringToForeground(HWND window) {
    constexpr DWORD pollMs = 10;
    // The switch may take effect only after the call returns, so the request is repeated, up to
    // 200 times at 10 ms, and judged by GetForegroundWindow.
    for (DWORD waited = 0; waited < 2000; waited += pollMs) {
        if (::GetForegroundWindow() == window) return true;
        ::SetForegroundWindow(window);
        ::Sleep(pollMs);
    }
    return ::GetForegroundWindow() == window;
}

INPUT keyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    // The virtual key decides which key is pressed, as KEYEVENTF_SCANCODE is not set; the scan
    // code goes along for programs that look at it in the key message.
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// SendInput returns how many events it inserted, so a partly accepted sequence counts as failure.
// Sending all events in one call keeps other input from slipping in between them.
bool sendInputs(std::vector<INPUT> inputs) {
    return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

bool pressKeys(HWND window, const std::vector<WORD>& keys, std::wstring& error) {
    if (!bringToForeground(window)) {
        error = L"the window did not become the foreground window";
        return false;
    }
    std::vector<INPUT> inputs;
    // Keys go down in the given order and up in reverse. For {VK_MENU, VK_F4} that is Alt down, F4
    // down, F4 up, Alt up, so Alt is held for the whole F4 stroke.
    for (WORD key : keys) inputs.push_back(keyInput(key, false));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) inputs.push_back(keyInput(*key, true));
    if (!sendInputs(inputs)) {
        error = L"SendInput refused the keys";
        return false;
    }
    return true;
}

bool clickAt(HWND window, POINT point, std::wstring& error) {
    if (!bringToForeground(window)) {
        error = L"the window did not become the foreground window";
        return false;
    }
    // The point is in screen coordinates. The button events below carry no position and act
    // wherever the cursor is, so it has to be moved first.
    if (!::SetCursorPos(point.x, point.y)) {
        error = L"SetCursorPos failed";
        return false;
    }
    INPUT down{};
    down.type = INPUT_MOUSE;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    INPUT up = down;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    if (!sendInputs({down, up})) {
        error = L"SendInput refused the click";
        return false;
    }
    return true;
}

// The id and state must belong to the same button. The state comes from the snapshot, and the
// error names the first obstacle in the order missing, hidden, disabled.
bool clickButton(const Screen& screen, int id, const ButtonState& state, std::wstring& error) {
    if (!state.exists || !state.visible || !state.enabled) {
        error = std::wstring(L"button ") + (id == IDOK ? L"IDOK" : L"IDCANCEL") +
                L" cannot be clicked: " + (!state.exists ? L"missing" : !state.visible ? L"hidden" : L"disabled");
        return false;
    }
    RECT rect{};
    ::GetWindowRect(::GetDlgItem(screen.window, id), &rect);
    // The centre of the button in screen coordinates: edges at 100 and 175 give x = 137.
    return clickAt(screen.window, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}, error);
}

LRESULT hitTest(HWND window, int x, int y) {
    // HTNOWHERE is the answer when the window does not reply in time, so a hung window simply has
    // no close box for findCloseBox.
    DWORD_PTR result = HTNOWHERE;
    ::SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, messageTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

// The close box is wherever the window's own hit test says HTCLOSE: the title bar's
// layout belongs to the system and differs between themes and Wine.
bool findCloseBox(HWND window, POINT& point) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    // The search is limited to the top 48 rows, or fewer in a lower window, and the 95 rightmost
    // columns, since each probe is a message to another process.
    const int bottom = std::min<LONG>(rect.bottom, rect.top + 48);
    for (int y = rect.top; y < bottom; y += 2) {
        // The right edge of a window rectangle is exclusive, so the last column inside is right -
        // 1.
        for (int x = rect.right - 1; x > rect.right - 96 && x > rect.left; --x) {
            if (hitTest(window, x, y) != HTCLOSE) continue;
            // The first hit is on the right edge of the box in its topmost sampled row, so the box
            // extends only left and down from here, apart from a row the step of 2 may have
            // skipped. A hit at (390, 6) with left = 370 and lower = 22 gives the point (380, 14).
            int left = x;
            while (left > rect.left && hitTest(window, left - 1, y) == HTCLOSE) --left;
            int lower = y;
            while (lower + 1 < bottom && hitTest(window, x, lower + 1) == HTCLOSE) ++lower;
            point = POINT{(left + x) / 2, (y + lower) / 2};
            return true;
        }
    }
    return false;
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
            // Windows ignores case in variable names, so a given "PATH" must displace an inherited
            // "Path"; otherwise the block would hold both.
            const bool replaced = std::any_of(variables.begin(), variables.end(), [&name](const auto& variable) {
                return _wcsicmp(variable.first.c_str(), name.c_str()) == 0;
            });
            if (!replaced) add(entry);
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    // An empty value is passed on as "NAME=", not taken as a request to remove the variable.
    for (const auto& [name, value] : variables) add(name + L"=" + value);
    block.push_back(L'\0');
    return block;
}

}  // namespace

// The name completes the error text of ProgramRun::answer; a value outside the enumerators gives
// "?".
const wchar_t* answerName(Answer answer) {
    switch (answer) {
        case Answer::Ok: return L"OK";
        case Answer::Cancel: return L"Cancel";
        case Answer::Enter: return L"Enter";
        case Answer::Escape: return L"Escape";
        case Answer::CloseBox: return L"close box";
        case Answer::AltF4: return L"Alt+F4";
    }
    return L"?";
}

bool Screen::isPrompt() const { return className == dialogClass && title == promptTitle; }

// Prompts and error boxes share the dialog class, so the title alone separates them.
bool Screen::isErrorBox() const { return className == dialogClass && title == L"Error"; }

// Gives one line for failure messages, such as: #32770 "Error": "Disk full"; IDOK "OK", IDCANCEL
// missing. A missing button has no caption or flags to show.
std::wstring describe(const Screen& screen) {
    auto button = [](const wchar_t* name, const ButtonState& state) {
        if (!state.exists) return std::wstring(name) + L" missing";
        return std::wstring(name) + L" \"" + state.caption + L"\"" + (state.visible ? L"" : L" hidden") +
               (state.enabled ? L"" : L" disabled");
    };
    return screen.className + L" \"" + showControls(screen.title) + L"\": \"" + showControls(screen.text) +
           L"\"; " + button(L"IDOK", screen.ok) + L", " + button(L"IDCANCEL", screen.cancel);
}

std::unique_ptr<ProgramRun> ProgramRun::start(const StartOptions& options, std::wstring& error) {
    // The quotes keep a program path with blanks together as the first argument. The arguments are
    // appended as they stand, so the caller does any quoting they need.
    std::wstring commandLine = L"\"" + options.program + L"\"";
    if (!options.arguments.empty()) commandLine += L" " + options.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> environment;
    // With no variables given, the block stays empty and a null pointer is passed below: the
    // program then inherits this process's environment, including changes made with
    // SetEnvironmentVariableW.
    if (!options.environment.empty()) environment = environmentBlock(options.environment);
    // CreateProcessW may write to the command line, hence the mutable data(). A wide-character
    // block needs CREATE_UNICODE_ENVIRONMENT, or it would be read as ANSI text.
    if (!::CreateProcessW(options.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                          environment.empty() ? nullptr : environment.data(),
                          options.currentFolder.empty() ? nullptr : options.currentFolder.c_str(), &startup,
                          &info)) {
        error = L"CreateProcessW failed with error " + std::to_wstring(::GetLastError()) + L" for " +
                commandLine;
        return nullptr;
    }
    std::unique_ptr<ProgramRun> run(new ProgramRun());
    run->process_.adopt(info);
    run->processId_ = info.dwProcessId;
    // A poll interval of 0 would keep the waited counters in next and waitUntilGone at 0, and
    // their timeouts would never come.
    run->pollMs_ = options.pollMs == 0 ? 1 : options.pollMs;
    return run;
}

ProgramRun::~ProgramRun() {
    // Waiting for 0 ms only asks whether the program still runs. TerminateProcess returns before
    // the process has ended, so the second wait gives it time to let go of its files before the
    // caller cleans up.
    if (::WaitForSingleObject(process_.process(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.process(), 0xDEAD);
        ::WaitForSingleObject(process_.process(), 5000);
    }
}

// Windows are looked for before the exit, and a handle is reported once, so a window still open
// from an earlier call does not come back.
Event ProgramRun::next(DWORD timeoutMs) {
    Event event;
    for (DWORD waited = 0;; waited += pollMs_) {
        Search search{processId_, &reported_, nullptr};
        ::EnumWindows(findNewWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            // Recorded before it is read, so the next call passes over this window whatever the
            // reading yields.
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
        // Tested after looking and before sleeping, so a timeout of 0 still looks once, and 100 ms
        // with a 10 ms poll looks 11 times, the last after the full wait.
        if (waited >= timeoutMs) break;
        ::Sleep(pollMs_);
    }
    event.kind = Event::Kind::TimedOut;
    event.detail = L"no new window and no exit within " + std::to_wstring(timeoutMs) + L" ms; " +
                   openWindowsOf(processId_);
    return event;
}

// Success means that the input was sent and the window was destroyed within 5 seconds; one that is
// merely hidden still counts as open. On failure, error says which part went wrong.
bool ProgramRun::answer(const Screen& screen, Answer answer, std::wstring& error) {
    bool sent = false;
    switch (answer) {
        case Answer::Ok: sent = clickButton(screen, IDOK, screen.ok, error); break;
        case Answer::Cancel: sent = clickButton(screen, IDCANCEL, screen.cancel, error); break;
        case Answer::Enter: sent = pressKeys(screen.window, {VK_RETURN}, error); break;
        case Answer::Escape: sent = pressKeys(screen.window, {VK_ESCAPE}, error); break;
        case Answer::AltF4: sent = pressKeys(screen.window, {VK_MENU, VK_F4}, error); break;
        case Answer::CloseBox: {
            POINT point{};
            if (!findCloseBox(screen.window, point)) {
                error = L"the window has no close box";
                return false;
            }
            sent = clickAt(screen.window, point, error);
            break;
        }
    }
    // The helper that failed has already filled in error.
    if (!sent) return false;
    if (!waitUntilGone(screen.window, 5000, pollMs_)) {
        error = std::wstring(L"the window stayed open after ") + answerName(answer);
        return false;
    }
    return true;
}

// False stands for a timeout as well as an unreadable exit code. The code is fetched only after
// the process has ended, as a running one would yield STILL_ACTIVE; on a timeout exitCode is left
// untouched.
bool ProgramRun::waitForExit(DWORD& exitCode, DWORD timeoutMs) {
    if (::WaitForSingleObject(process_.process(), timeoutMs) != WAIT_OBJECT_0) return false;
    return ::GetExitCodeProcess(process_.process(), &exitCode) != 0;
}

}  // namespace kiv::e2e
