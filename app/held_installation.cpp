#include "app/held_installation.h"

#include <windows.h>

#include <algorithm>

#include "app/install_steps.h"
#include "util/busy_wait.h"
#include "util/final_path.h"
#include "util/path_text.h"

namespace kiv {

namespace {

bool isLinkEntry(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The folder's own entry, as its parent lists it: a link there is a reparse point even where
// the handle opened through it shows only the folder it leads to.
bool isLinkByItsPath(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(withoutTrailingSeparators(folder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && isLinkEntry(attributes);
}

}  // namespace

HeldInstallation HeldInstallation::open(const std::wstring& folder, const std::vector<std::wstring>& subfolders) {
    HeldInstallation installation;
    installation.folder_ = folder;
    // A program that has the folder open without sharing for a moment (an indexer) is waited for.
    FileError error = BusyWait().whileBusy(
        [&] {
            FileError opened = FileError::None;
            installation.root_ = HeldFolder::open(folder, opened);
            if (!installation.root_) installation.openError_ = ::GetLastError();
            return opened;
        },
        [](FileError opened) { return opened == FileError::InUse; });
    // Asked once the folder is held: from then on the path cannot lead to another folder.
    installation.folderIsLink_ = error == FileError::Link || isLinkByItsPath(folder);
    installation.folderUnchecked_ = error == FileError::Unchecked;
    if (installation.folderUnchecked_) installation.uncheckedCode_ = ::GetLastError();
    if (!installation.root_ || installation.folderIsLink_) {
        installation.root_ = HeldFolder();
        return installation;
    }
    installation.resolved_ = heldFolderPath(installation.root_.handle());
    if (installation.resolved_.empty()) {
        installation.uncheckedCode_ = ::GetLastError();
        installation.root_ = HeldFolder();
        installation.folderUnchecked_ = true;
        return installation;
    }
    if (installation.resolved_.back() != L'\\') installation.resolved_ += L'\\';
    for (const std::wstring& name : subfolders) {
        Subfolder subfolder;
        subfolder.name = name;
        subfolder.held = installation.root_.openSubfolder(name.substr(0, name.size() - 1), subfolder.error);
        installation.subfolders_.push_back(std::move(subfolder));
    }
    return installation;
}

const HeldFolder* HeldInstallation::subfolder(const std::wstring& name) const {
    for (const Subfolder& subfolder : subfolders_) {
        if (subfolder.name == name) return subfolder.held ? &subfolder.held : nullptr;
    }
    return nullptr;
}

void HeldInstallation::flushSubfolders() const {
    for (const Subfolder& subfolder : subfolders_) {
        if (subfolder.held) subfolder.held.flush();
    }
}

RefusedItem HeldInstallation::firstRefusedItem(const std::vector<std::wstring>& files) const {
    if (folderIsLink_) return {L"", RefusedItem::Kind::Link};
    if (folderUnchecked_) return {L"", RefusedItem::Kind::Unchecked, uncheckedCode_};
    if (!root_) return {};
    // Each folder's listing, read once: "" for the installation folder, then each subfolder held.
    // A folder that cannot be listed is not known to hold no link.
    std::vector<std::pair<std::wstring, std::vector<HeldFolder::Entry>>> listings(1);
    const auto list = [](const HeldFolder& folder, const std::wstring& name, std::vector<HeldFolder::Entry>& entries) {
        return atInstallStep(InstallStep::Listing, name) && folder.list(entries);
    };
    if (!list(root_, L"", listings.front().second)) return {L"", RefusedItem::Kind::Unchecked, ::GetLastError()};
    for (const Subfolder& subfolder : subfolders_) {
        if (!subfolder.held) continue;
        listings.emplace_back(subfolder.name, std::vector<HeldFolder::Entry>());
        if (!list(subfolder.held, subfolder.name, listings.back().second)) {
            return {subfolder.name, RefusedItem::Kind::Unchecked, ::GetLastError()};
        }
    }
    const auto entryIn = [](const std::vector<HeldFolder::Entry>& entries, const std::wstring& name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&name](const HeldFolder::Entry& entry) { return sameTextIgnoringCase(entry.name, name); });
    };
    const std::vector<HeldFolder::Entry>& top = listings.front().second;
    // A subfolder that is a link was not opened (openSubfolder refuses one); its entry says so.
    for (const Subfolder& subfolder : subfolders_) {
        const auto found = entryIn(top, subfolder.name.substr(0, subfolder.name.size() - 1));
        if (found == top.end()) continue;
        if (isLinkEntry(found->attributes)) return {subfolder.name, RefusedItem::Kind::Link};
        if ((found->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {subfolder.name, RefusedItem::Kind::File};
        if (subfolder.held) continue;
        // A folder that could not be held is no place to change files in: what it is, as far as
        // the system told.
        return {subfolder.name,
                subfolder.error == FileError::Link ? RefusedItem::Kind::Link : RefusedItem::Kind::Unchecked};
    }
    for (const std::wstring& file : files) {
        const std::size_t separator = file.find_last_of(L'\\');
        const std::wstring folderName =
            separator == std::wstring::npos ? std::wstring() : file.substr(0, separator + 1);
        const std::wstring name = file.substr(separator == std::wstring::npos ? 0 : separator + 1);
        const auto listing = std::find_if(listings.begin(), listings.end(),
                                          [&folderName](const auto& entry) { return entry.first == folderName; });
        const HeldFolder* held = folderName.empty() ? &root_ : subfolder(folderName);
        if (listing == listings.end() || held == nullptr) continue;
        const auto found = entryIn(listing->second, name);
        if (found == listing->second.end()) continue;
        if (isLinkEntry(found->attributes)) return {file, RefusedItem::Kind::Link};
        if (found->attributes & FILE_ATTRIBUTE_DIRECTORY) return {file, RefusedItem::Kind::Folder};
        // Opened as the update opens it: a file that the system resolves elsewhere is a link too,
        // also where its entry shows no reparse point.
        FileError error = FileError::None;
        const UniqueFile opened = held->openFile(
            name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, error);
        if (error == FileError::Link) return {file, RefusedItem::Kind::Link};
        if (error == FileError::Unchecked) return {file, RefusedItem::Kind::Unchecked, ::GetLastError()};
        // A file that cannot even be looked at is for the update's own steps to report.
        if (!opened) continue;
        const FileError sole = soleFile(opened.get());
        if (sole == FileError::HardLink) return {file, RefusedItem::Kind::HardLink};
        if (sole != FileError::None) return {file, RefusedItem::Kind::Unchecked, ::GetLastError()};
    }
    return {};
}

}  // namespace kiv
