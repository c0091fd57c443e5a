#include "util/path_text.h"

#include <cwctype>

namespace kiv {

namespace {

constexpr wchar_t backslash = L'\\';
constexpr wchar_t quote = L'"';

// The longest folder part of the module's path that moduleFolder takes, in units: a longer one
// gives no folder at all, since cutting it would name an ancestor of the updater's folder.
constexpr std::size_t maxFolderPart = 255;

bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

void appendSeparator(std::wstring& path) {
    if (!path.empty() && path.back() != backslash) path.push_back(backslash);
}

void stripSeparator(std::wstring& path) {
    if (!path.empty() && path.back() == backslash) path.pop_back();
}

void addQuotes(std::wstring& text) {
    if (text.empty()) return;
    if (text.front() != quote) text.insert(text.begin(), quote);
    if (text.back() != quote) text.push_back(quote);
}

void stripQuotes(std::wstring& text) {
    if (!text.empty() && text.front() == quote) text.erase(text.begin());
    if (!text.empty() && text.back() == quote) text.pop_back();
}

std::wstring folderOfModulePath(const std::wstring& modulePath) {
    const bool hasDrive = modulePath.size() >= 2 && modulePath[1] == L':';
    const std::size_t restStart = hasDrive ? 2 : 0;

    std::size_t restEnd = restStart;  // one past the last separator of the rest
    for (std::size_t i = restStart; i < modulePath.size(); ++i) {
        if (isPathSeparator(modulePath[i])) restEnd = i + 1;
    }
    if (restEnd - restStart > maxFolderPart) return std::wstring();

    std::wstring folder = modulePath.substr(0, restEnd);
    if (restEnd > restStart && !isPathSeparator(folder.back())) folder.push_back(backslash);
    return folder;
}

bool sameTextIgnoringCase(const std::wstring& first, const std::wstring& second) {
    if (first.size() != second.size()) return false;
    for (std::size_t at = 0; at < first.size(); ++at) {
        if (std::towlower(first[at]) != std::towlower(second[at])) return false;
    }
    return true;
}

std::wstring withoutLongPathPrefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

std::wstring withoutTrailingSeparators(std::wstring path) {
    while (path.size() > 3 && path.back() == backslash) path.pop_back();
    return path;
}

std::wstring decimalText(unsigned long number) {
    wchar_t digits[10];  // 4294967295
    wchar_t* first = digits + 10;
    do {
        *--first = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    return std::wstring(first, digits + 10);
}

}  // namespace kiv
