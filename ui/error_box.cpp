#include "ui/error_box.h"

#include <cstdlib>
#include <iterator>

#include "util/exit_code.h"
#include "util/path_text.h"

namespace kiv {


void failAndExit(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK);
    std::exit(exitFailure);
}

std::wstring systemReason(DWORD error, const std::wstring& name) {
    wchar_t text[512] = {};
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                         nullptr, error, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring reason(text, length);
    // The system ends its text with blanks or a line break.
    while (!reason.empty() && (reason.back() == L' ' || reason.back() == L'\r' || reason.back() == L'\n')) {
        reason.pop_back();
    }
    if (reason.empty()) return L"System error " + decimalText(error) + L".";
    for (std::size_t at = reason.find(L"%1"); at != std::wstring::npos; at = reason.find(L"%1", at + name.size())) {
        reason.replace(at, 2, name);
    }
    return reason;
}

std::wstring failureText(const std::wstring& message, const std::wstring& file, const std::wstring& reason) {
    return message + L"\n\n" + (file.empty() ? std::wstring() : file + L"\n") + reason;
}

}  // namespace kiv
