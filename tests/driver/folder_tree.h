#pragma once
// Folders and installations for the tests: copying a release tree, removing a tree.

#include <map>
#include <string>
#include <vector>

namespace kiv::e2e {

// Where the updater looks last; on the prefix's drive C:.
inline constexpr wchar_t defaultInstallFolder[] = L"c:\\Program Files\\Kiv 1.0";

// Creates the folder and any missing parents. True if it exists afterwards.
bool makeFolders(const std::wstring& folder);

// Copies every file and subfolder of `from` into `to` (created if needed), overwriting.
bool copyTree(const std::wstring& from, const std::wstring& to);

// Deletes the folder with everything in it, read-only files too. True if it is gone afterwards
// (also when it was never there).
bool removeTree(const std::wstring& folder);

bool folderExists(const std::wstring& folder);

// Everything in a folder, by path relative to it: a file's bytes, or for a subfolder an entry
// whose name ends in a backslash and whose content is empty. Empty if the folder is missing.
using TreeContents = std::map<std::wstring, std::string>;
TreeContents readTree(const std::wstring& folder);

// One line per path that is missing, added or different in `actual`; empty when both are equal.
std::vector<std::wstring> treeDifferences(const TreeContents& expected, const TreeContents& actual);

// The bytes of one file; empty if it cannot be read.
std::string readFile(const std::wstring& path);

}  // namespace kiv::e2e
