#pragma once
// The texts the user must see, exactly, written down here on their own rather than taken from
// the updater's source, so that a changed prompt shows up as a failure.

#include <string>

namespace kiv::e2e {

inline const std::wstring welcomeText = L"This program will update a Kiv version 1.0 installation to version 1.1\r\n";
inline const std::wstring closeProductText = L"Please close any currently running instances of Kiv before proceeding.";
inline const std::wstring notFoundText =
    L"Unable to determine install path.\n\nPlease copy the updater to the Kiv installation folder and run it "
    L"from there.";
inline const std::wstring completedText = L"Update to Kiv version 1.1 completed.";

inline std::wstring alreadyUpdatedText(const std::wstring& folder) {
    return L"Installation found in:\n" + folder + L"\n\nThis installation has already been updated to v1.1";
}

inline std::wstring restartFirstText(const std::wstring& folder) {
    return L"Windows must restart before this installation can be updated:\n" + folder +
           L"\n\nPlease restart Windows, then run this updater again.";
}

inline std::wstring anotherUpdateText(const std::wstring& folder) {
    return L"Installation found in:\n" + folder +
           L"\n\nAnother update is under way: please run this updater again once it has ended.";
}

// `item` is what the update refuses to change, and `is` what it is: "ui is a link",
// "ui\\Terms.htm is a hard link", "the folder is a link".
inline std::wstring linkRefusedText(const std::wstring& folder, const std::wstring& itemAndWhatItIs) {
    return L"Installation found in:\n" + folder + L"\n\nIt cannot be updated: " + itemAndWhatItIs + L".";
}

// A kept file (`name`, relative to the installation) that no journal accounts for, beside its
// target.
inline std::wstring strayKeptText(const std::wstring& folder, const std::wstring& name) {
    return L"Installation found in:\n" + folder + L"\n\nIt cannot be updated while " + name +
           L" is there: please move it elsewhere.";
}

inline std::wstring confirmText(const std::wstring& folder) {
    return L"Version 1.0 installation found in:\n" + folder +
           L"\n\nPress Install to update this installation to version 1.1";
}

}  // namespace kiv::e2e
