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
    INT_PTR showModal(HWND owner);

protected:
    HWND window() const { return window_; }

    // Handles one message; returns true with `result` set when the message is handled. The
    // base ends the dialog on a command from any of the standard buttons (IDOK to IDNO).
    virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

    // Moves the dialog, without resizing it, to the centre of its visible owner, or of the
    // work area when there is none, and then inside the work area.
    void centre();

private:
    static INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static ModalDialog* bind(HWND window);
    void windowDestroyed() { window_ = nullptr; }

    int templateId_;
    HWND window_ = nullptr;
};

}  // namespace kiv
