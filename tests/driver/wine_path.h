#pragma once
// Text conversions between the Unix side of the build and the Windows programs under test.

#include <string>

namespace kiv::e2e {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text);

// A Unix path as a Windows program in a Wine prefix sees it: drive Z: is the Unix root, so
// "/a/b" becomes "Z:\a\b". A path that does not start with '/' is taken to be a Windows path
// already and only has its forward slashes turned into backslashes.
std::wstring toWinePath(const std::string& path);

// The path in the environment variable `name` (as ctest passes it), as a Wine path; empty when
// the variable is not set.
std::wstring winePathFromEnvironment(const char* name);

// The text with CR, LF and TAB written as \r, \n and \t, so that line breaks can be seen in a
// one-line report.
std::wstring showControls(const std::wstring& text);

}  // namespace kiv::e2e
