#pragma once
// A modal dialog run from a template of the executable, with its messages handed to a C++
// object. The object is bound to its window before the window's first message arrives.

#include <windows.h>

namespace kiv {

class ModalDialog {
public:
    explicit ModalDialog(int templateId);
    virtual ~ModalDialog();
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    // Runs the dialog over `owner` (may be null) and returns what DialogBoxParamW returns: the
    // identifier the dialog was ended with, 0 for an invalid owner, -1 if it cannot be created.
    // Clicks and keys that reach it within the double-click time of its appearing are dropped:
    // they were meant for what was on the screen before. A command that a program sends or
    // posts to it is no input and is not held back.
    INT_PTR showModal(HWND owner);

protected:
    HWND window() const { return window_; }

    // Handles one message; returns true with `result` set when the message is handled. The
    // base ends the dialog on a command from any of the standard buttons (IDOK to IDNO).
    virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

    // Makes the static control `textControl` (may be null) tall enough to show `text` whole,
    // moving what lies below it and the frame's bottom edge down as far, but never beyond the
    // height of the work area. Then moves the dialog to the centre of its visible owner, or of
    // the work area when there is none, and then inside the work area.
    void fitAndCentre(HWND textControl, const wchar_t* text);

private:
    static INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK earlyInputFilter(int code, WPARAM wParam, LPARAM lParam);
    static ModalDialog* bind(HWND window);
    void windowDestroyed() { window_ = nullptr; }

    int templateId_;
    HWND window_ = nullptr;
    DWORD shownAt_ = 0;  // GetTickCount when the window was made, and again when it was shown
};

}  // namespace kiv
