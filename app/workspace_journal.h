#pragma once
// The journal's form (app/install_transaction.h): the text that names the workspace, as a run
// writes it and as the next run reads it back.

#include <string>

namespace kiv {

// What a run writes into its journal for `workspace` (its path, its parent resolved): the path
// and a line feed.
std::wstring workspaceJournalText(const std::wstring& workspace);

// Reads a journal's text, "PATH\n", or as an earlier release wrote it, "PATH\nIDENTITY" (with
// the folder's fileIdentity): false for any text that a run does not write. `identity` is then
// empty or the identity.
bool parseWorkspaceJournal(const std::wstring& text, std::wstring& path, std::wstring& identity);

}  // namespace kiv
