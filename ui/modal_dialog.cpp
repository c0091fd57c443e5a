#include "ui/modal_dialog.h"

#include "util/unique_handle.h"

namespace kiv {

namespace {

// No initialisation parameter travels with the dialog, and messages (WM_SETFONT among them)
// arrive before WM_INITDIALOG: the object waits in this per-thread slot, set just before the
// dialog is created. (A system slot rather than thread_local, whose emulation would link a
// thread library into the updater.)
const DWORD dialogBeingCreatedSlot = ::TlsAlloc();

ModalDialog* dialogBeingCreated() { return static_cast<ModalDialog*>(::TlsGetValue(dialogBeingCreatedSlot)); }

void setDialogBeingCreated(ModalDialog* dialog) { ::TlsSetValue(dialogBeingCreatedSlot, dialog); }

RECT workArea() {
    RECT area{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    return area;
}

bool isShownOwner(HWND owner) {
    if (owner == nullptr) return false;
    const LONG style = ::GetWindowLongW(owner, GWL_STYLE);
    return (style & WS_VISIBLE) != 0 && (style & WS_MINIMIZE) == 0;
}

// What a person does to answer: keys, and mouse buttons in the window or on its frame (the
// close box). Moves of the mouse are left alone, as they answer nothing.
bool isClickOrKey(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message > WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL) ||
           (message > WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

}  // namespace

ModalDialog::ModalDialog(int templateId) : templateId_(templateId) {}

ModalDialog::~ModalDialog() = default;

INT_PTR ModalDialog::showModal(HWND owner) {
    // The dialog manager hands each queued message of its modal loop to this thread's message
    // filters (MSGF_DIALOGBOX) before it dispatches it, Wine's as Windows'.
    const UniqueHook filter(::SetWindowsHookExW(WH_MSGFILTER, earlyInputFilter, nullptr, ::GetCurrentThreadId()));
    setDialogBeingCreated(this);
    const INT_PTR result =
        ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner, dialogProcedure, 0);
    setDialogBeingCreated(nullptr);
    window_ = nullptr;
    return result;
}

bool ModalDialog::handleMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
    if (message == WM_COMMAND) {
        const WORD id = LOWORD(wParam);
        if (id >= IDOK && id <= IDNO) {
            ::EndDialog(window_, id);
            result = 0;
            return true;
        }
    }
    return false;
}

void ModalDialog::fitAndCentre(HWND textControl, const wchar_t* text) {
    RECT dialog{};
    ::GetWindowRect(window_, &dialog);
    const LONG width = dialog.right - dialog.left;
    LONG height = dialog.bottom - dialog.top;
    const RECT area = workArea();

    // The text is measured as a static control of style SS_LEFT | SS_NOPREFIX draws it (broken
    // at words, or inside a word longer than a line; tabs expanded), in its font, at its width.
    RECT needed{};
    LONG shownHeight = 0;
    if (textControl != nullptr) {
        ::GetClientRect(textControl, &needed);
        shownHeight = needed.bottom;
        const UniqueWindowDc dc(textControl, reinterpret_cast<HFONT>(::SendMessageW(textControl, WM_GETFONT, 0, 0)));
        ::DrawTextW(dc.get(), text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    }
    LONG pixels = needed.bottom - shownHeight;
    if (pixels > (area.bottom - area.top) - height) pixels = (area.bottom - area.top) - height;
    if (pixels > 0) {
        RECT shown{};
        ::GetWindowRect(textControl, &shown);
        // The text grows at its bottom edge, and what lies below it (in a prompt, the buttons)
        // moves down as far.
        for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
            RECT place{};
            ::GetWindowRect(child, &place);
            const bool grows = child == textControl;
            if (!grows && place.top < shown.bottom) continue;
            const LONG childWidth = place.right - place.left;
            const LONG childHeight = place.bottom - place.top;
            ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&place), 1);
            ::SetWindowPos(child, nullptr, place.left, place.top + (grows ? 0 : pixels), childWidth,
                           childHeight + (grows ? pixels : 0), SWP_NOZORDER | SWP_NOACTIVATE);
        }
        height += pixels;
    }

    RECT around = area;
    const HWND owner = ::GetWindow(window_, GW_OWNER);
    if (isShownOwner(owner)) ::GetWindowRect(owner, &around);

    LONG left = around.left + ((around.right - around.left) - width) / 2;
    LONG top = around.top + ((around.bottom - around.top) - height) / 2;
    // Right and bottom edges first, so that a dialog larger than the work area ends up with its
    // left and top edges on the work area's.
    if (left + width > area.right) left = area.right - width;
    if (top + height > area.bottom) top = area.bottom - height;
    if (left < area.left) left = area.left;
    if (top < area.top) top = area.top;

    ::SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs on the dialog's thread only, while showModal runs; the window that a message is for
// leads to its dialog.
LRESULT CALLBACK ModalDialog::earlyInputFilter(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && isClickOrKey(message->message)) {
        const auto* dialog =
            reinterpret_cast<const ModalDialog*>(::GetWindowLongPtrW(::GetAncestor(message->hwnd, GA_ROOT), DWLP_USER));
        // A difference of tick counts, so that the counter's wrap after 49 days does not matter;
        // input from before the dialog appeared comes out negative and is dropped too.
        if (dialog != nullptr &&
            static_cast<LONG>(message->time - dialog->shownAt_) < static_cast<LONG>(::GetDoubleClickTime())) {
            return TRUE;
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

ModalDialog* ModalDialog::bind(HWND window) {
    auto* dialog = reinterpret_cast<ModalDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr && dialogBeingCreated() != nullptr) {
        dialog = dialogBeingCreated();
        setDialogBeingCreated(nullptr);
        dialog->window_ = window;
        ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
    }
    return dialog;
}

INT_PTR CALLBACK ModalDialog::dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ModalDialog* dialog = bind(window);
    if (dialog == nullptr) return FALSE;

    // Input queued before the window appears is early too: the dialog manager dispatches what
    // is queued before it first shows the window.
    if (message == WM_INITDIALOG || (message == WM_SHOWWINDOW && wParam)) dialog->shownAt_ = ::GetTickCount();
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
        dialog->windowDestroyed();
        return FALSE;
    }

    INT_PTR result = 0;
    if (!dialog->handleMessage(message, wParam, lParam, result)) return FALSE;
    // A handled message's own result goes back through DWLP_MSGRESULT, except for the messages
    // whose result is the dialog procedure's return value itself.
    switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON: return result;
        default: ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result); return TRUE;
    }
}

}  // namespace kiv
