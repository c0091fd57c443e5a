/*
 * Converts text and paths between UTF-8 and UTF-16 without keeping state, the path functions
 * building on widen.
 */
#include "tests/driver/wine_path.h"

#include <windows.h>

#include <cstdlib>

namespace kiv::e2e {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // With no output buffer the call only counts units; the explicit length keeps a terminator out
    // of the count. Flags of 0 let malformed bytes become U+FFFD instead of failing.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), units);
    return text;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // Measured because lengths differ: "é" is one unit but two bytes.
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::wstring toWinePath(const std::string& path) {
    std::wstring result = widen(path);
    for (wchar_t& unit : result) {
        if (unit == L'/') unit = L'\\';
    }
    // Tests the untouched path, since result already starts with a backslash: "/a" is "\a" here,
    // then "Z:\a".
    if (!path.empty() && path.front() == '/') result.insert(0, L"Z:");
    return result;
}

std::wstring showControls(const std::wstring& text) {
    std::wstring shown;
    for (wchar_t unit : text) {
        switch (unit) {
            case L'\r': shown += L"\\r"; break;
            case L'\n': shown += L"\\n"; break;
            case L'\t': shown += L"\\t"; break;
            default: shown += unit;
        }
    }
    return shown;
}

std::wstring winePathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing also gives an empty path, just like an unset one.
    return value != nullptr ? toWinePath(value) : std::wstring();
}

}  // namespace kiv::e2e
