#pragma once
// Folders and installations for the tests: copying a release tree, removing a tree.

#include <string>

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

}  // namespace kiv::e2e
