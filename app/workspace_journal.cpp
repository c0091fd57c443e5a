#include "app/workspace_journal.h"

#include <cwctype>

namespace kiv {

namespace {

bool isHexDigits(const std::wstring& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t at = from; at < from + count; ++at) {
        if (!std::iswxdigit(text[at])) return false;
    }
    return true;
}

}  // namespace

std::wstring workspaceJournalText(const std::wstring& workspace) { return workspace + L"\n"; }

bool parseWorkspaceJournal(const std::wstring& text, std::wstring& path, std::wstring& identity) {
    const std::size_t lineFeed = text.find(L'\n');
    if (lineFeed == std::wstring::npos || lineFeed == 0) return false;
    path = text.substr(0, lineFeed);
    identity = text.substr(lineFeed + 1);
    for (const wchar_t c : path) {
        if (c < L' ') return false;
    }
    // A run names the workspace alone; a run of an earlier release added its identity, as
    // fileIdentity writes it: the volume's serial, a hyphen, the 16 digits of the file index.
    return identity.empty() || (identity.size() == 25 && isHexDigits(identity, 0, 8) && identity[8] == L'-' &&
                                isHexDigits(identity, 9, 16));
}

}  // namespace kiv
