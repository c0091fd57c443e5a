#pragma once
// Path text helpers: text alone, no call to the system (util/system_paths.h asks the system). A
// folder is either in composing form (ends with a backslash, names are appended directly) or in
// bare form (no trailing backslash: for display and for removal). Paths are otherwise built by
// plain concatenation. Nothing here throws or shows a message.

#include <string>

namespace kiv {

// Adds a trailing backslash unless the text is empty or already ends in one. Only the backslash
// counts as a separator: a text ending in '/' gets a backslash too.
void appendSeparator(std::wstring& path);

// Removes one trailing backslash, if there is one ("C:\" becomes "C:").
void stripSeparator(std::wstring& path);

// Puts a double quote at each end that lacks one; an empty text stays empty, and a lone quote
// counts as quoted at both ends. Nothing inside is escaped.
void addQuotes(std::wstring& text);

// Removes a double quote from the front, then one from the end, each end on its own.
void stripQuotes(std::wstring& text);

// The folder of a module path, with its trailing separator: "C:\a\b\x.exe" gives "C:\a\b\".
// Gives an empty text when the folder part is longer than the 255 units a path of at most
// MAX_PATH units can hold, since a cut folder would name some other folder.
std::wstring folderOfModulePath(const std::wstring& modulePath);

// Whether two names or paths are the same text but for letter case, where that case is ASCII's
// (towlower in the C run-time folds no other letters): a name that differs in another letter's
// case counts as another name, the stricter answer wherever this tells the updater's own names.
bool sameTextIgnoringCase(const std::wstring& first, const std::wstring& second);

// A path without the "\\?\" prefix that lets the system take long paths ("\\?\UNC\server\share"
// becomes "\\server\share"): as the user knows it, and as calls that do not look through the
// prefix take it.
std::wstring withoutLongPathPrefix(const std::wstring& path);

// The path without any trailing backslash, but for a drive's root ("C:\" stays as it is).
std::wstring withoutTrailingSeparators(std::wstring path);

// A text that a system call writes into a buffer of the caller's: `fill(buffer, units)` gives the
// length written (less than `units`), the units needed (`units` or more: the buffer is grown and
// the call made again), or 0 on a failure, which gives an empty text.
template <typename Fill>
std::wstring textFromGrowingBuffer(Fill fill) {
    std::wstring text(260, L'\0');
    for (;;) {
        const unsigned long length = fill(text.data(), static_cast<unsigned long>(text.size()));
        if (length == 0) return std::wstring();
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.assign(length + 1, L'\0');
    }
}

// A number's decimal digits. std::to_wstring would do, but it formats through the C library's
// wide printf, which brings some 27 KB of floating-point conversions into the updater.
std::wstring decimalText(unsigned long number);

}  // namespace kiv
