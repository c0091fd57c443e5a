#include "app/install_transaction.h"

#include <algorithm>

#include "app/install_steps.h"
#include "discovery/install_state.h"
#include "util/private_folder.h"

namespace kiv {

namespace {

const wchar_t newSuffix[] = L".kivnew";
const wchar_t* const keptSuffix = keptFileSuffix;
const wchar_t addedSuffix[] = L".kivadded";

// How often, and how far apart, a file that a program holds is tried again: long enough for a
// program that was starting to let go of it, short enough not to keep the user waiting.
constexpr int attempts = 10;
constexpr DWORD attemptIntervalMs = 100;

// Chunks in which a new file is written: large enough that the writes cost nothing beside the
// disk's own time.
constexpr DWORD copyChunk = 1 << 20;

// Everyone may read and delete what is open here; only the transaction writes.
constexpr ULONG anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

template <typename Step>
bool tryAgainWhileInUse(Step step) {
    FileError error = step();
    for (int attempt = 1; error == FileError::InUse && attempt < attempts; ++attempt) {
        ::Sleep(attemptIntervalMs);
        error = step();
    }
    return error == FileError::None;
}

bool copyRange(HANDLE from, HANDLE to, LONGLONG bytes, std::vector<unsigned char>& buffer) {
    while (bytes > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<LONGLONG>(bytes, copyChunk));
        DWORD read = 0, written = 0;
        if (!::ReadFile(from, buffer.data(), chunk, &read, nullptr) || read != chunk) return false;
        if (!::WriteFile(to, buffer.data(), chunk, &written, nullptr) || written != chunk) return false;
        bytes -= chunk;
    }
    return true;
}

// Copies the whole of `from` into `to`; `file` names it for the step half way through.
bool copyAll(HANDLE from, HANDLE to, const std::wstring& file) {
    LARGE_INTEGER start{}, size{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN) || !::GetFileSizeEx(from, &size)) return false;
    std::vector<unsigned char> buffer(copyChunk);
    const LONGLONG half = size.QuadPart / 2;
    return copyRange(from, to, half, buffer) && atInstallStep(L"writing", file) &&
           copyRange(from, to, size.QuadPart - half, buffer);
}

}  // namespace

InstallTransaction::InstallTransaction(const std::wstring& installFolder, std::vector<Target> targets,
                                       std::vector<std::wstring> workspaceNames)
    : installFolder_(installFolder),
      targets_(std::move(targets)),
      workspaceNames_(std::move(workspaceNames)),
      slots_(targets_.size()) {}

bool InstallTransaction::openFolders() {
    // An empty folder text names the current folder, as it does for the state check.
    root_ = HeldFolder::open(installFolder_.empty() ? std::wstring(L".") : installFolder_);
    if (!root_) return false;
    for (const Target& target : targets_) {
        if (target.subfolder.empty()) continue;
        const auto known = [&target](const auto& entry) { return entry.first == target.subfolder; };
        if (std::any_of(subfolders_.begin(), subfolders_.end(), known)) continue;
        std::wstring name = target.subfolder;
        name.pop_back();
        // A subfolder that is missing holds nothing to undo, and no file can be staged in it.
        HeldFolder folder = root_.openSubfolder(name);
        if (folder) {
            subfolders_.emplace_back(target.subfolder, std::move(folder));
        } else if (root_.holds(name)) {
            return false;
        }
    }
    return true;
}

const HeldFolder* InstallTransaction::folderOf(const Target& target) const {
    if (target.subfolder.empty()) return &root_;
    for (const auto& [subfolder, folder] : subfolders_) {
        if (subfolder == target.subfolder) return &folder;
    }
    return nullptr;
}

std::wstring InstallTransaction::pathOf(const Target& target, const wchar_t* suffix) const {
    return installFolder_ + target.subfolder + target.name + suffix;
}

bool InstallTransaction::removeFile(const HeldFolder& folder, const std::wstring& name) const {
    FileError error = FileError::None;
    UniqueFile file = folder.openFile(name, DELETE, anySharing, FILE_OPEN, error);
    if (!file) return error == FileError::NotFound;
    return deleteOnClose(file.get());
}

// ---------------------------------------------------------------------------------------------
// The journal.

bool InstallTransaction::writeJournal(const std::wstring& text) {
    FileError error = FileError::None;
    UniqueFile journal = root_.openFile(updateJournalName, GENERIC_WRITE, 0, FILE_CREATE, error);
    if (!journal) return false;
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    return ::WriteFile(journal.get(), text.data(), bytes, &written, nullptr) && written == bytes &&
           flushFile(journal.get()) && root_.flush();
}

std::wstring InstallTransaction::readJournal(const wchar_t* name) const {
    FileError error = FileError::None;
    UniqueFile journal = root_.openFile(name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, error);
    if (!journal) return std::wstring();
    std::wstring text(32768, L'\0');
    DWORD read = 0;
    if (!::ReadFile(journal.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr)) {
        return std::wstring();
    }
    text.resize(read / sizeof(wchar_t));
    return text;
}

bool InstallTransaction::begin(const std::wstring& workspace, const std::wstring& identity) {
    begun_ = !identity.empty() && writeJournal(workspace + L"\n" + identity);
    return begun_;
}

void InstallTransaction::end() {
    // A kept file that could not be removed is the next run's to remove: the journal stays for
    // it. (It is not left to the restart: a run before the restart would then have to tell such
    // a removal from a move that undoes the update.)
    if (leftovers_) return;
    removeFile(root_, committedJournalName);
    removeFile(root_, updateJournalName);
}

// ---------------------------------------------------------------------------------------------
// What an interrupted run left.

// Puts one target back as it was before the interrupted run, and removes that run's files.
bool InstallTransaction::undoTarget(const Target& target) {
    if (folderOf(target) == nullptr) return true;
    const HeldFolder& folder = *folderOf(target);
    FileError error = FileError::None;
    UniqueFile kept = folder.openFile(target.name + keptSuffix, DELETE, 0, FILE_OPEN, error);
    const bool added = folder.holds(target.name + addedSuffix);
    if (kept || added) {
        // The file at the target's name, if any, is the interrupted run's: it must not be in use.
        UniqueFile current;
        if (!tryAgainWhileInUse([&] {
                current = folder.openFile(target.name, FILE_WRITE_DATA | DELETE, 0, FILE_OPEN, error);
                return current || error == FileError::NotFound ? FileError::None : error;
            })) {
            return false;
        }
        if (kept) {
            if (current && folder.moveInto(current.get(), target.name + newSuffix, true) != FileError::None) return false;
            if (folder.moveInto(kept.get(), target.name, false) != FileError::None) return false;
        }
        if (current && !deleteOnClose(current.get())) return false;
    } else if (error != FileError::NotFound) {
        return false;
    }
    return removeFile(folder, target.name + newSuffix) && removeFile(folder, target.name + addedSuffix);
}

bool InstallTransaction::finishInterruptedUpdate() {
    const bool committed = root_.holds(committedJournalName);
    if (!committed && !root_.holds(updateJournalName)) return true;
    const std::wstring journal = readJournal(committed ? committedJournalName : updateJournalName);

    // Undone in the opposite order of the switch: the main library, switched last, first.
    for (std::size_t n = targets_.size(); n-- > 0;) {
        const Target& target = targets_[n];
        if (folderOf(target) == nullptr) continue;
        const HeldFolder& folder = *folderOf(target);
        const bool done = committed ? removeFile(folder, target.name + keptSuffix) &&
                                          removeFile(folder, target.name + addedSuffix) &&
                                          removeFile(folder, target.name + newSuffix)
                                    : undoTarget(target);
        if (!done) return false;
    }
    for (const auto& [subfolder, folder] : subfolders_) folder.flush();
    if (!journal.empty()) removeAbandonedWorkspace(journal);
    end();
    return true;
}

// The workspace of a run that ended before it could remove it. Only that very folder is touched,
// and in it only the names a run writes: the path read from the journal runs through the user's
// temporary folder, where the user may since have put another folder of that name, or a link.
void InstallTransaction::removeAbandonedWorkspace(const std::wstring& journal) const {
    const std::size_t lineFeed = journal.find(L'\n');
    if (lineFeed == std::wstring::npos) return;
    removePrivateFolder(journal.substr(0, lineFeed), journal.substr(lineFeed + 1), workspaceNames_);
}

// ---------------------------------------------------------------------------------------------
// The update.

bool InstallTransaction::stage(std::size_t index, HANDLE source) {
    const Target& target = targets_[index];
    Slot& slot = slots_[index];
    if (folderOf(target) == nullptr) return false;
    FileError error = FileError::None;
    // Held for the transaction alone until the update ends: nobody reads a new file before it
    // is complete and in place.
    slot.fresh = folderOf(target)->openFile(target.name + newSuffix, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                           FILE_CREATE, error);
    if (!slot.fresh || !atInstallStep(L"staging", target.subfolder + target.name)) return false;
    return copyAll(source, slot.fresh.get(), target.subfolder + target.name) && flushFile(slot.fresh.get()) &&
           atInstallStep(L"staged", target.subfolder + target.name);
}

bool InstallTransaction::holdTargets() {
    for (std::size_t n = 0; n < targets_.size(); ++n) {
        const Target& target = targets_[n];
        Slot& slot = slots_[n];
        if (!slot.fresh) continue;
        FileError error = FileError::None;
        const bool held = tryAgainWhileInUse([&] {
            slot.replaced = folderOf(target)->openFile(target.name, FILE_WRITE_DATA | DELETE, 0, FILE_OPEN, error);
            return slot.replaced || error == FileError::NotFound ? FileError::None : error;
        });
        if (!held) return false;
        slot.existed = static_cast<bool>(slot.replaced);
    }
    return atInstallStep(L"held", std::wstring());
}

bool InstallTransaction::switchIn() {
    for (const bool last : {false, true}) {
        for (std::size_t n = 0; n < targets_.size(); ++n) {
            const Target& target = targets_[n];
            Slot& slot = slots_[n];
            if (target.last != last || !slot.fresh) continue;
            const HeldFolder& folder = *folderOf(target);
            const std::wstring file = target.subfolder + target.name;
            if (slot.existed) {
                if (folder.moveInto(slot.replaced.get(), target.name + keptSuffix, false) != FileError::None) return false;
            } else {
                FileError error = FileError::None;
                UniqueFile marker = folder.openFile(target.name + addedSuffix, GENERIC_WRITE, 0, FILE_CREATE, error);
                if (!marker) return false;
            }
            slot.keptAside = true;
            if (!atInstallStep(L"switch", file) ||
                folder.moveInto(slot.fresh.get(), target.name, false) != FileError::None) {
                return false;
            }
            slot.switched = true;
            if (!atInstallStep(L"switched", file)) return false;
        }
    }
    return true;
}

bool InstallTransaction::putBackOne(const Target& target, Slot& slot) {
    const HeldFolder& folder = *folderOf(target);
    const std::wstring file = target.subfolder + target.name;
    // The new file first leaves the target's name, which the kept file then takes again.
    if (slot.switched) {
        if (!atInstallStep(L"put back", file) ||
            folder.moveInto(slot.fresh.get(), target.name + newSuffix, false) != FileError::None) {
            return false;
        }
        slot.switched = false;
    }
    if (slot.existed) {
        if (!atInstallStep(L"put back", file) ||
            folder.moveInto(slot.replaced.get(), target.name, false) != FileError::None) {
            return false;
        }
    } else if (!removeFile(folder, target.name + addedSuffix)) {
        return false;
    }
    slot.keptAside = false;
    return true;
}

// Names inside the installation folder only: what the restart moves is the installation's own,
// and no folder on the way is one that an unelevated user can change.
bool InstallTransaction::scheduleAtRestart(const Target& target, const Slot& slot) const {
    if (!slot.existed) {
        return !slot.switched || ::MoveFileExW(pathOf(target, L"").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return ::MoveFileExW(pathOf(target, keptSuffix).c_str(), pathOf(target, L"").c_str(),
                         MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0;
}

InstallTransaction::PutBack InstallTransaction::putBack() {
    PutBack result = PutBack::Done;
    for (std::size_t n = targets_.size(); n-- > 0;) {
        const Target& target = targets_[n];
        Slot& slot = slots_[n];
        if (!slot.keptAside) continue;
        bool done = putBackOne(target, slot);
        for (int attempt = 1; attempt < attempts && !done; ++attempt) {
            ::Sleep(attemptIntervalMs);
            done = putBackOne(target, slot);
        }
        if (done) continue;
        // The handles go, so that the restart finds the files free.
        slot.replaced.reset();
        slot.fresh.reset();
        if (!scheduleAtRestart(target, slot)) {
            result = PutBack::Incomplete;
        } else if (result == PutBack::Done) {
            result = PutBack::AtRestart;
        }
    }
    return result;
}

void InstallTransaction::abandon() {
    if (!begun_) return;  // a journal there is an earlier run's, for the next run to finish
    for (std::size_t n = 0; n < targets_.size(); ++n) {
        Slot& slot = slots_[n];
        if (slot.keptAside) continue;  // left to the restart: the next run finishes it
        if (slot.fresh) deleteOnClose(slot.fresh.get());
        slot.fresh.reset();
        slot.replaced.reset();
    }
    for (const Slot& slot : slots_) {
        if (slot.keptAside) return;  // the journal stays for the next run
    }
    removeFile(root_, updateJournalName);
    for (const auto& [subfolder, folder] : subfolders_) folder.flush();
    root_.flush();
}

bool InstallTransaction::commit() {
    // Flushing a file writes its own entry too, the name the switch gave it (NTFS logs every
    // rename in order, so the kept file's rename before it as well); the folders are flushed
    // for the file systems that keep names with the folder. Not every system flushes a folder,
    // so that result counts for nothing.
    for (Slot& slot : slots_) {
        if (slot.switched && !flushFile(slot.fresh.get())) return false;
    }
    for (const auto& [subfolder, folder] : subfolders_) folder.flush();
    root_.flush();

    FileError error = FileError::None;
    UniqueFile journal = root_.openFile(updateJournalName, DELETE, 0, FILE_OPEN, error);
    if (!journal || root_.moveInto(journal.get(), committedJournalName, false) != FileError::None) return false;
    journal.reset();
    root_.flush();
    // From here on the update is complete: what follows only tidies up, and a run cut short
    // here leaves the rest to the next one.
    atInstallStep(L"committed", std::wstring());

    for (std::size_t n = 0; n < targets_.size(); ++n) {
        const Target& target = targets_[n];
        Slot& slot = slots_[n];
        if (!slot.switched) continue;
        const bool removed = slot.existed ? deleteOnClose(slot.replaced.get())
                                          : removeFile(*folderOf(target), target.name + addedSuffix);
        leftovers_ = leftovers_ || !removed;
        slot.replaced.reset();
        slot.fresh.reset();
        atInstallStep(L"removed kept", target.subfolder + target.name);
    }
    // Not flushed: a removal that a power cut loses leaves the committed journal, or a kept
    // file beside it, for the next run to tidy.
    return true;
}

}  // namespace kiv
