#include "ui/failure_text.h"

#include <iterator>

#include "util/path_text.h"

namespace kiv {

namespace {

// Said where the system gave no code for a failure: never its words for success.
const wchar_t noReasonText[] = L"The system gave no reason for it.";

// Said of a file whose place on disk the system did not tell, before the system's own words
// where it gave any.
const wchar_t uncheckedText[] = L"Its place on disk could not be checked.";

}  // namespace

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

std::wstring reasonFor(const Failure& failure, const std::wstring& name) {
    switch (failure.kind) {
        case FileError::Link: return L"It is a link, which the update does not follow.";
        case FileError::HardLink: return L"It is a hard link: a change to it would change another file too.";
        case FileError::Folder: return L"It is a folder, not a file.";
        case FileError::Unchecked:
            return failure.code == ERROR_SUCCESS ? std::wstring(uncheckedText)
                                                 : uncheckedText + (L" " + systemReason(failure.code));
        default: break;
    }
    if (!failure.words.empty()) return failure.words;
    return failure.code == ERROR_SUCCESS ? std::wstring(noReasonText) : systemReason(failure.code, name);
}

std::wstring failureText(const std::wstring& message, const std::wstring& file, const std::wstring& reason) {
    return message + L"\n\n" + (file.empty() ? std::wstring() : file + L"\n") + reason;
}

std::wstring failureText(const std::wstring& message, const Failure& failure) {
    return failureText(message, withoutLongPathPrefix(failure.file), reasonFor(failure));
}

}  // namespace kiv
