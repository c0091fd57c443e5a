#include "ui/message_dialog.h"

#include <utility>

#include "resources/resource_ids.h"

namespace kiv {

MessageDialog::MessageDialog(std::wstring messageText, std::wstring okCaption, bool closeOnly)
    : ModalDialog(IDD_UPDATER),
      messageText_(std::move(messageText)),
      okCaption_(std::move(okCaption)),
      closeOnly_(closeOnly) {}

bool MessageDialog::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    if (message == WM_INITDIALOG) {
        initialise();
        result = TRUE;  // the system puts the focus on the first tab stop
        return true;
    }
    return ModalDialog::handleMessage(message, wParam, lParam, result);
}

void MessageDialog::initialise() {
    ::SetDlgItemTextW(window(), IDC_MESSAGE, messageText_.c_str());
    if (!okCaption_.empty()) ::SetDlgItemTextW(window(), IDOK, okCaption_.c_str());
    if (closeOnly_) {
        // Hidden, not disabled: it stays the default button, so Enter still ends the notice.
        if (HWND ok = ::GetDlgItem(window(), IDOK)) ::ShowWindow(ok, SW_HIDE);
        ::SetDlgItemTextW(window(), IDCANCEL, L"Close");
    }
    // The template's room for the text holds about four lines: a long folder path in a prompt
    // needs more, and the dialog grows (up to the work area) rather than cut the text off.
    fitAndCentre(::GetDlgItem(window(), IDC_MESSAGE), messageText_.c_str());
}

NoticeDialog::NoticeDialog(std::wstring messageText) : MessageDialog(std::move(messageText), std::wstring(), true) {}

}  // namespace kiv
