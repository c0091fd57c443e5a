#include "ui/modal_dialog.h"

namespace kiv {

namespace {

// No initialisation parameter travels with the dialog, and messages (WM_SETFONT among them)
// arrive before WM_INITDIALOG: the object waits in this per-thread slot, set just before the
// dialog is created. (A system slot rather than thread_local, whose emulation would link a
// thread library into the updater.)
const DWORD dialogBeingCreatedSlot = ::TlsAlloc();

ModalDialog* dialogBeingCreated() {
    return static_cast<ModalDialog*>(::TlsGetValue(dialogBeingCreatedSlot));
}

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

}  // namespace

ModalDialog::ModalDialog(int templateId) : templateId_(templateId) {}

ModalDialog::~ModalDialog() = default;

INT_PTR ModalDialog::showModal(HWND owner) {
    setDialogBeingCreated(this);
    const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_),
                                             owner, dialogProcedure, 0);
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

void ModalDialog::centre() {
    RECT dialog{};
    ::GetWindowRect(window_, &dialog);
    const LONG width = dialog.right - dialog.left;
    const LONG height = dialog.bottom - dialog.top;

    const RECT area = workArea();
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

    ::SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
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
        case WM_QUERYDRAGICON:
            return result;
        default:
            ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

}  // namespace kiv
