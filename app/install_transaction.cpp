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

InstallTransaction::InstallTransaction(const HeldInstallation& installation, std::vector<Target> targets,
                                       std::vector<std::wstring> workspaceNames)
    : installation_(installation),
      root_(installation.root()),
      targets_(std::move(targets)),
      workspaceNames_(std::move(workspaceNames)),
      slots_(targets_.size()) {}

std::vector<std::wstring> InstallTransaction::namesFor(const Target& target) {
    const std::wstring name = target.subfolder + target.name;
    return {name, name + newSuffix, name + keptSuffix, name + addedSuffix};
}

std::vector<std::wstring> InstallTransaction::journalNames() { return {updateJournalName, committedJournalName}; }

const HeldFolder* InstallTransaction::folderOf(const Target& target) const {
    return target.subfolder.empty() ? &root_ : installation_.subfolder(target.subfolder);
}

bool InstallTransaction::failedOn(const Target* target, FileError kind) {
    const DWORD code = ::GetLastError();
    problem_.file = installation_.folder() + (target == nullptr ? std::wstring(updateJournalName)
                                                                : target->subfolder + target->name);
    problem_.kind = kind;
    problem_.code = code;
    return false;
}

std::wstring InstallTransaction::pathOf(const Target& target, const wchar_t* suffix) const {
    return installation_.resolvedFolder() + target.subfolder + target.name + suffix;
}

bool InstallTransaction::removeFile(const Target* target, const std::wstring& name) {
    const HeldFolder* folder = target == nullptr ? &root_ : folderOf(*target);
    if (folder == nullptr) return true;  // a subfolder that is missing holds nothing
    FileError error = FileError::None;
    UniqueFile file = folder->openFile(name, DELETE, anySharing, FILE_OPEN, error);
    if (!file && error == FileError::NotFound) return true;
    if (file && deleteOnClose(file.get())) return true;
    const DWORD code = ::GetLastError();
    problem_ = {installation_.folder() + (target == nullptr ? std::wstring() : target->subfolder) + name,
                file ? FileError::Other : error, code};
    return false;
}

// ---------------------------------------------------------------------------------------------
// The journal.

bool InstallTransaction::writeJournal(const std::wstring& text) {
    FileError error = FileError::None;
    UniqueFile journal = root_.openFile(updateJournalName, GENERIC_WRITE, 0, FILE_CREATE, error);
    if (!journal) return failedOn(nullptr, error);
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    if (!::WriteFile(journal.get(), text.data(), bytes, &written, nullptr) || written != bytes ||
        !flushFile(journal.get()) || !root_.flush()) {
        return failedOn(nullptr);
    }
    return true;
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
    removeFile(nullptr, committedJournalName);
    removeFile(nullptr, updateJournalName);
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
            return failedOn(&target, error);
        }
        if (kept) {
            if (current && (error = folder.moveInto(current.get(), target.name + newSuffix, true)) != FileError::None) {
                return failedOn(&target, error);
            }
            if ((error = folder.moveInto(kept.get(), target.name, false)) != FileError::None) {
                return failedOn(&target, error);
            }
        }
        if (current && !deleteOnClose(current.get())) return failedOn(&target);
    } else if (error != FileError::NotFound) {
        return failedOn(&target, error);
    }
    return removeFile(&target, target.name + newSuffix) && removeFile(&target, target.name + addedSuffix);
}

bool InstallTransaction::finishInterruptedUpdate() {
    const bool committed = root_.holds(committedJournalName);
    if (!committed && !root_.holds(updateJournalName)) return true;
    const std::wstring journal = readJournal(committed ? committedJournalName : updateJournalName);

    // Undone in the opposite order of the switch: the main library, switched last, first.
    for (std::size_t n = targets_.size(); n-- > 0;) {
        const Target& target = targets_[n];
        if (folderOf(target) == nullptr) continue;
        const bool done = committed ? removeFile(&target, target.name + keptSuffix) &&
                                          removeFile(&target, target.name + addedSuffix) &&
                                          removeFile(&target, target.name + newSuffix)
                                    : undoTarget(target);
        if (!done) return false;
    }
    installation_.flushSubfolders();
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
    if (folderOf(target) == nullptr) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return failedOn(&target, FileError::NotFound);
    }
    FileError error = FileError::None;
    // Held for the transaction alone until the update ends: nobody reads a new file before it
    // is complete and in place.
    slot.fresh = folderOf(target)->openFile(target.name + newSuffix, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                           FILE_CREATE, error);
    if (!slot.fresh) return failedOn(&target, error);
    if (!atInstallStep(L"staging", target.subfolder + target.name) ||
        !copyAll(source, slot.fresh.get(), target.subfolder + target.name) || !flushFile(slot.fresh.get()) ||
        !atInstallStep(L"staged", target.subfolder + target.name)) {
        return failedOn(&target);
    }
    return true;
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
        if (!held) return failedOn(&target, error);
        slot.existed = static_cast<bool>(slot.replaced);
    }
    return atInstallStep(L"held", std::wstring()) || failedOn(nullptr);
}

bool InstallTransaction::switchIn() {
    for (const bool last : {false, true}) {
        for (std::size_t n = 0; n < targets_.size(); ++n) {
            const Target& target = targets_[n];
            Slot& slot = slots_[n];
            if (target.last != last || !slot.fresh) continue;
            const HeldFolder& folder = *folderOf(target);
            const std::wstring file = target.subfolder + target.name;
            FileError error = FileError::None;
            if (slot.existed) {
                error = folder.moveInto(slot.replaced.get(), target.name + keptSuffix, false);
                if (error != FileError::None) return failedOn(&target, error);
            } else {
                UniqueFile marker = folder.openFile(target.name + addedSuffix, GENERIC_WRITE, 0, FILE_CREATE, error);
                if (!marker) return failedOn(&target, error);
            }
            slot.keptAside = true;
            if (!atInstallStep(L"switch", file)) return failedOn(&target);
            error = folder.moveInto(slot.fresh.get(), target.name, false);
            if (error != FileError::None) return failedOn(&target, error);
            slot.switched = true;
            if (!atInstallStep(L"switched", file)) return failedOn(&target);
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
    } else if (!removeFile(&target, target.name + addedSuffix)) {
        return false;
    }
    slot.keptAside = false;
    return true;
}

// Names inside the installation folder only, by its resolved path: what the restart moves is the
// installation's own, and no link lies on the way. Nothing is ever deleted at the restart: a file
// that the update added and cannot remove now stays, with its marker and the journal, for the
// next run to remove through the held folder. (A deletion by path, made by Windows long after
// this run, would delete whatever that path then leads to.)
bool InstallTransaction::scheduleAtRestart(const Target& target, const Slot& slot) const {
    if (!slot.existed) return !slot.switched;
    return ::MoveFileExW(pathOf(target, keptSuffix).c_str(), pathOf(target, L"").c_str(),
                         MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0;
}

InstallTransaction::PutBack InstallTransaction::putBack() {
    // What made the switch fail stays the problem to report, whatever the put-back meets.
    const Problem cause = problem_;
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
    problem_ = cause;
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
    removeFile(nullptr, updateJournalName);
    installation_.flushSubfolders();
    root_.flush();
}

bool InstallTransaction::commit() {
    // Flushing a file writes its own entry too, the name the switch gave it (NTFS logs every
    // rename in order, so the kept file's rename before it as well); the folders are flushed
    // for the file systems that keep names with the folder. Not every system flushes a folder,
    // so that result counts for nothing.
    for (std::size_t n = 0; n < targets_.size(); ++n) {
        if (slots_[n].switched && !flushFile(slots_[n].fresh.get())) return failedOn(&targets_[n]);
    }
    installation_.flushSubfolders();
    root_.flush();

    FileError error = FileError::None;
    UniqueFile journal = root_.openFile(updateJournalName, DELETE, 0, FILE_OPEN, error);
    if (!journal) return failedOn(nullptr, error);
    error = root_.moveInto(journal.get(), committedJournalName, false);
    if (error != FileError::None) return failedOn(nullptr, error);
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
                                          : removeFile(&target, target.name + addedSuffix);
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
