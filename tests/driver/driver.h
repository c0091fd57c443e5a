#pragma once
// Drives a GUI program of this Wine prefix from the outside, the way a person would: starts it,
// waits for each window it opens, reads what the window shows, answers it, and reads the exit
// code. Every wait has a time limit, so a program that hangs fails the test instead of blocking it.

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_handle.h"

namespace kiv::e2e {

inline constexpr wchar_t promptTitle[] = L"Kiv v1 updater";
inline constexpr wchar_t dialogClass[] = L"#32770";
inline constexpr int messageControlId = 1001;
inline constexpr DWORD defaultTimeoutMs = 20000;

// How the person answers a window.
enum class Answer {
    Ok,        // clicks button IDOK
    Cancel,    // clicks button IDCANCEL
    Enter,     // presses Enter
    Escape,    // presses Escape
    CloseBox,  // clicks the close box of the title bar
    AltF4,     // presses Alt+F4
    // Sends BM_CLICK to button IDOK or IDCANCEL: no input at all, so that programs answered
    // side by side on one screen cannot take each other's clicks. For tests of what follows an
    // answer, not of the answering.
    OkMessage,
    CancelMessage,
};
const wchar_t* answerName(Answer answer);

struct ButtonState {
    bool exists = false;
    bool visible = false;
    bool enabled = false;
    std::wstring caption;
};

// One top-level window of the program, as it was when it was found.
struct Screen {
    HWND window = nullptr;
    std::wstring className;
    std::wstring title;
    // A prompt's control 1001; an error box's message.
    std::wstring text;
    LONG textStyle = 0;  // the window style of the control that shows `text`
    ButtonState ok;      // control IDOK
    ButtonState cancel;  // control IDCANCEL
    RECT rect{};
    // GetTickCount when the driver found the window, which is after it appeared.
    DWORD seenAt = 0;

    // The updater's message dialog.
    bool isPrompt() const;
    // A MessageBoxW without a title, which the system captions "Error".
    bool isErrorBox() const;
};

// A screen on one line, for failure messages and the demo's output.
std::wstring describe(const Screen& screen);

// The close box of the window's title bar in screen coordinates, as the window's own hit test
// places it; false if the window has none.
bool closeBoxRect(HWND window, RECT& box);

// Positioned input given to the screen as it is, without bringing any window to the foreground
// first: a click of the left button at `point` (a move there, the button down and up, each
// carrying the position), or a key pressed and released. False if SendInput refused it.
bool clickAt(POINT point);
bool pressKey(WORD key);
// Asks until the window is the foreground window, which keys go to; false after two seconds.
bool bringToForeground(HWND window);

// The middle of a control of the window, in screen coordinates.
POINT middleOf(HWND window, int controlId);

// The value that SendInput's absolute coordinates (0 to 65535 across the screen) take to put the
// cursor on `pixel` of a screen axis of `size` pixels.
LONG absoluteCoordinate(LONG pixel, int size);

// The input system as the driver sees it, on one line: the window's state, the foreground
// window, the active, focused and capturing windows of the window's thread, the cursor and what
// lies under it, and, for a click, where it was aimed and what lies there.
std::wstring inputState(HWND window, const POINT* aimedAt);

struct Event {
    enum class Kind {
        Window,    // `screen` is a window the program opened
        Exited,    // the program ended with `exitCode`
        TimedOut,  // neither happened in time; `detail` says what was still open
    };
    Kind kind = Kind::TimedOut;
    Screen screen;
    DWORD exitCode = 0;  // as the system reports it: -1 is 0xFFFFFFFF
    std::wstring detail;
};

struct StartOptions {
    std::wstring program;        // full path of the executable
    std::wstring arguments;      // appended to the quoted program path; may be empty
    std::wstring currentFolder;  // empty: this process's current folder
    // Variables set for the program on top of this process's environment (TMP, TEMP, ...).
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // How often, in milliseconds, the driver looks for the program's windows and its end. A
    // time taken between two events is late by up to one interval.
    DWORD pollMs = 10;
};

class ProgramRun {
public:
    // Starts the program; null with `error` set if it cannot be started.
    static std::unique_ptr<ProgramRun> start(const StartOptions& options, std::wstring& error);
    // The program, if it still runs, and every process it started (the delta tool, the console
    // host that Wine gives a console program) are ended, so that a test leaves nothing behind:
    // not a process holding a file of the next test, nor one holding the test's output open.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits for the next visible top-level window of the program that was not reported before,
    // or for the program's end.
    Event next(DWORD timeoutMs = defaultTimeoutMs);

    // Gives the answer to the window. False with `error` set when the answer cannot be given
    // (a button that is hidden or disabled cannot be clicked), or the window did not close.
    // Clicks and keys wait until the double-click time has passed since the window was found: a
    // prompt ignores input that comes sooner, as meant for what was there before. Messages
    // (OkMessage, CancelMessage) go at once.
    bool answer(const Screen& screen, Answer answer, std::wstring& error);
    // Waits until `screen` takes input: a little past the double-click time since it was found.
    static void waitUntilItTakesInput(const Screen& screen);

    // Waits for the program's end; false on timeout.
    bool waitForExit(DWORD& exitCode, DWORD timeoutMs = defaultTimeoutMs);

    DWORD processId() const { return processId_; }
    // The program's process, held until the run is destroyed, also once the program has ended.
    HANDLE processHandle() const { return process_.process(); }

private:
    ProgramRun() = default;

    UniqueProcessInformation process_;
    // Holds the program and everything it starts, which all end when it closes.
    UniqueHandle job_;
    DWORD processId_ = 0;
    DWORD pollMs_ = 10;
    std::set<HWND> reported_;
};

}  // namespace kiv::e2e
