#pragma once
// The one small modal dialog behind every prompt: a text above two buttons. A question shows
// OK ("Next>" from the template, or the caller's caption) and Cancel; a notice hides OK and
// captions Cancel "Close".

#include <string>

#include "ui/modal_dialog.h"

namespace kiv {

class MessageDialog : public ModalDialog {
public:
    // An empty `okCaption` keeps the template's "Next>".
    MessageDialog(std::wstring messageText, std::wstring okCaption, bool closeOnly);

protected:
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void initialise();

    std::wstring messageText_;
    std::wstring okCaption_;
    bool closeOnly_;
};

// A notice: one button, "Close". Its result means nothing.
class NoticeDialog : public MessageDialog {
public:
    explicit NoticeDialog(std::wstring messageText);
};

}  // namespace kiv
