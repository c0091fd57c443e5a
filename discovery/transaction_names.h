#pragma once
// The names that an update gives files in the installation folder while it changes it (see
// app/install_transaction.h), in one place: the transaction makes them, and the state check and
// the next run's recovery read them.

namespace kiv {

// An update is under way, and what it left is to be undone; it names the workspace.
inline constexpr wchar_t updateJournalName[] = L"kiv_update.journal";
// The journal's name once every file is switched in and on disk: what is left is to be removed.
inline constexpr wchar_t committedJournalName[] = L"kiv_update.committed";

// Added to a file's name: the new file written beside its target; the file it replaced, kept
// until the update is complete; an empty marker saying that the file did not exist before.
inline constexpr wchar_t newFileSuffix[] = L".kivnew";
inline constexpr wchar_t keptFileSuffix[] = L".kivold";
inline constexpr wchar_t addedFileSuffix[] = L".kivadded";

}  // namespace kiv
