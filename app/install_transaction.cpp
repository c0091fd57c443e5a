#include "app/install_transaction.h"

#include <algorithm>

#include "app/install_steps.h"
#include "app/journal_descriptor.h"
#include "app/workspace_journal.h"
#include "discovery/transaction_names.h"
#include "util/abandoned_workspace.h"
#include "util/busy_wait.h"
#include "util/final_path.h"
#include "util/security_descriptor.h"

namespace kiv {

namespace {

const wchar_t* const newSuffix = newFileSuffix;
const wchar_t* const keptSuffix = keptFileSuffix;
const wchar_t* const addedSuffix = addedFileSuffix;

// Chunks in which a new file is written: large enough that the writes cost nothing beside the
// disk's own time.
constexpr DWORD copyChunk = 1 << 20;

// The longest journal that a run writes: a workspace path as long as the system allows, a line
// feed and the identity.
constexpr LONGLONG journalLimitBytes = (32767 + 1 + 25) * sizeof(wchar_t);

// Everyone may read and delete what is open here; only the transaction writes.
constexpr ULONG anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens for renaming or removing, read-only or not: no write access, which a read-only file
// refuses, but its attributes may be changed.
constexpr ACCESS_MASK renameAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The attributes that a new file takes over from the file it replaces.
constexpr DWORD keptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A file opened in a held folder, or why not: the error and the system's code read at the open.
struct Opened {
    UniqueFile file;
    FileError error = FileError::None;
    DWORD code = ERROR_SUCCESS;
};

// Opens a file in a held folder, waiting while a program holds it for a moment (util/busy_wait.h):
// within `shared` where it is given (the undo's one wait), otherwise for this step alone.
Opened openWhileBusy(const HeldFolder& folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                     const BusyWait* shared) {
    const BusyWait own;
    const BusyWait& wait = shared != nullptr ? *shared : own;
    Opened opened;
    wait.whileBusy(
        [&] {
            opened.file = folder.openFile(name, access, share, FILE_OPEN, opened.error);
            opened.code = opened.file ? ERROR_SUCCESS : ::GetLastError();
            return opened.error;
        },
        [](FileError error) { return error == FileError::InUse; });
    return opened;
}

Failure copyRange(HANDLE from, HANDLE to, LONGLONG bytes, std::vector<unsigned char>& buffer) {
    while (bytes > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<LONGLONG>(bytes, copyChunk));
        DWORD read = 0;
        if (!::ReadFile(from, buffer.data(), chunk, &read, nullptr)) return lastCallFailed(L"");
        if (read != chunk) return failureInWords(L"", L"The file it is copied from ended early.");
        if (!writeAll(to, buffer.data(), chunk)) return lastCallFailed(L"");
        bytes -= chunk;
    }
    return {};
}

// Copies the whole of `from` into `to`; `file` names it for the step half way through.
Failure copyAll(HANDLE from, HANDLE to, const std::wstring& file) {
    LARGE_INTEGER start{}, size{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN) || !::GetFileSizeEx(from, &size)) {
        return lastCallFailed(L"");
    }
    std::vector<unsigned char> buffer(copyChunk);
    const LONGLONG half = size.QuadPart / 2;
    Failure failure = copyRange(from, to, half, buffer);
    if (failure) return failure;
    if (!atInstallStep(InstallStep::Writing, file)) return lastCallFailed(L"");
    return copyRange(from, to, size.QuadPart - half, buffer);
}

// The journal's whole text, or an empty text for one that a run does not write: empty, longer
// than any run's, of an odd number of bytes, or not read to its end.
std::wstring journalText(HANDLE journal) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(journal, &size) || size.QuadPart <= 0 || size.QuadPart > journalLimitBytes ||
        size.QuadPart % sizeof(wchar_t) != 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<std::size_t>(size.QuadPart / sizeof(wchar_t)), L'\0');
    DWORD read = 0;
    if (!::ReadFile(journal, text.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) || read != size.QuadPart) {
        return std::wstring();
    }
    return text;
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

std::wstring InstallTransaction::displayName(const Target* target, const std::wstring& name) const {
    return installation_.folder() + (target == nullptr ? std::wstring() : target->subfolder) + name;
}

bool InstallTransaction::failOn(const Target* target, const std::wstring& name, FileError kind, DWORD code,
                                std::wstring words) {
    problem_ = {displayName(target, name), kind, code, std::move(words)};
    return false;
}

bool InstallTransaction::removeFile(const Target* target, const std::wstring& name, InstallStep step) {
    const HeldFolder* folder = target == nullptr ? &root_ : folderOf(*target);
    if (folder == nullptr) return true;  // a subfolder that is missing holds nothing
    Opened opened = openWhileBusy(*folder, name, renameAccess, anySharing, undoWait_);
    // A folder of the name is none of the transaction's files: it stays.
    if (opened.error == FileError::NotFound || opened.error == FileError::Folder) return true;
    if (!opened.file) return failOn(target, name, opened.error, opened.code);
    // Removed through a handle that holds this one file alone: the removal of a read-only file
    // clears its attribute, which a file with other names shares with them.
    const FileError sole = soleFile(opened.file.get());
    if (sole != FileError::None) return failOn(target, name, sole, ::GetLastError());
    if (!atInstallStep(step, (target == nullptr ? std::wstring() : target->subfolder) + name) ||
        !deleteOnClose(opened.file.get())) {
        return failOn(target, name, FileError::Other, ::GetLastError());
    }
    return true;
}

bool InstallTransaction::renameFile(const Target& target, HANDLE file, const std::wstring& from, const std::wstring& to,
                                    InstallStep step) {
    if (!atInstallStep(step, target.subfolder + from)) return failOn(&target, from, FileError::Other, ::GetLastError());
    // The new file's name may hold what an earlier undo left there: it is the run's own.
    const FileError error = folderOf(target)->moveInto(file, to, to == target.name + newSuffix);
    if (error != FileError::None) return failOn(&target, from, error, ::GetLastError());
    return true;
}

bool InstallTransaction::openKept(const Target& target, const std::wstring& name, UniqueFile& kept) {
    Opened opened = openWhileBusy(*folderOf(target), name, renameAccess, 0, undoWait_);
    if (opened.error == FileError::NotFound || opened.error == FileError::Folder) return true;
    if (!opened.file) return failOn(&target, name, opened.error, opened.code);
    kept = std::move(opened.file);
    return true;
}

bool InstallTransaction::removeIfOwn(const Target& target, const std::wstring& name, const std::wstring& identity,
                                     InstallStep step) {
    Opened opened = openWhileBusy(*folderOf(target), name, FILE_READ_ATTRIBUTES, anySharing, undoWait_);
    if (!opened.file || fileIdentity(opened.file.get()) != identity) return true;
    opened.file.reset();
    return removeFile(&target, name, step);
}

// ---------------------------------------------------------------------------------------------
// The journal.

RunOutcome InstallTransaction::begin() {
    const UniqueLocalMemory descriptor = descriptorFromSddl(journalSddl);
    if (!descriptor) {
        failOn(nullptr, updateJournalName, FileError::Other, ::GetLastError());
        return RunOutcome::Failed;
    }
    FileError error = FileError::None;
    journal_ = root_.createFile(updateJournalName, GENERIC_READ | GENERIC_WRITE, descriptor.get(), error);
    const DWORD code = ::GetLastError();
    // Made since this run looked for one: another run has begun.
    if (error == FileError::Exists) return RunOutcome::AnotherRun;
    if (!journal_) {
        failOn(nullptr, updateJournalName, error, code);
        return RunOutcome::Failed;
    }
    root_.flush();
    return RunOutcome::Done;
}

bool InstallTransaction::nameWorkspace(const std::wstring& workspace) {
    const std::wstring text = workspaceJournalText(workspace);
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(journal_.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(journal_.get()) ||
        !writeAll(journal_.get(), text.data(), bytes)) {
        return failOn(nullptr, updateJournalName, FileError::Other, ::GetLastError());
    }
    if (!flushFile(journal_.get())) return failOn(nullptr, updateJournalName, FileError::Other, ::GetLastError());
    return true;
}

bool InstallTransaction::removeJournal(InstallStep step, const wchar_t* name) {
    if (!journal_) return true;
    if (!atInstallStep(step, name) || !deleteOnClose(journal_.get())) {
        const DWORD code = ::GetLastError();
        journal_.reset();
        return failOn(nullptr, name, FileError::Other, code);
    }
    journal_.reset();
    root_.flush();
    return true;
}

void InstallTransaction::end() {
    // A kept file that could not be removed is the next run's to remove: the committed mark stays
    // for it. (It is not left to the restart: a run before the restart would then have to tell
    // such a removal from a move that undoes the update.)
    if (leftovers_) {
        journal_.reset();
        return;
    }
    removeJournal(InstallStep::Tidy, committedJournalName);
}

// ---------------------------------------------------------------------------------------------
// What an interrupted run left.

// The rows of the table for a journal that was not committed: the target as it was before that
// run, and that run's names gone. Each step leaves a state that is another row, so that an undo
// cut short is finished by the next.
bool InstallTransaction::undoTarget(const Target& target, const RunsOwn* own) {
    const HeldFolder* folder = folderOf(target);
    if (folder == nullptr) return true;
    const std::wstring newName = target.name + newSuffix;
    const std::wstring keptName = target.name + keptSuffix;
    const std::wstring addedName = target.name + addedSuffix;
    UniqueFile kept;
    if (!openKept(target, keptName, kept)) return false;
    // In the run's own undo only the file that the run kept aside is its kept file: one that
    // appeared under that name meanwhile (a sync client's, a user's) is theirs, and stays.
    if (kept && own != nullptr && (own->kept.empty() || fileIdentity(kept.get()) != own->kept)) kept.reset();
    if (kept) {
        // Switched, or half: the new file leaves the target's name first, then the kept file
        // takes it again.
        Opened current = openWhileBusy(*folder, target.name, renameAccess, 0, undoWait_);
        if (!current.file && current.error != FileError::NotFound) {
            return failOn(&target, target.name, current.error, current.code);
        }
        if (current.file) {
            // In the run's own undo the file there must be the new one that the run put in.
            if (own != nullptr && fileIdentity(current.file.get()) != own->fresh) {
                return failOn(&target, target.name, FileError::Other, ERROR_SUCCESS,
                              L"It is not the file that this update put in its place.");
            }
            if (!renameFile(target, current.file.get(), target.name, newName, InstallStep::Undo)) return false;
        }
        current.file.reset();
        if (!renameFile(target, kept.get(), keptName, target.name, InstallStep::Undo)) return false;
    } else if (own != nullptr ? own->marker : folder->holds(addedName)) {
        // Added: the file goes before its marker, which alone says that it is the run's. In the
        // run's own undo, only where the file there is the one that the run put in.
        if (own != nullptr ? !removeIfOwn(target, target.name, own->fresh, InstallStep::Undo)
                           : !removeFile(&target, target.name, InstallStep::Undo)) {
            return false;
        }
    }
    kept.reset();
    // Staged, held, or put back: the target gets back the attributes that the new file took
    // over from it (the hold clears only the read-only one), through a handle that holds the
    // target alone, and the new file goes. The run's own undo has given them back through the
    // handle that held the target.
    if (own == nullptr || own->attributesLeft) {
        Opened fresh = openWhileBusy(*folder, newName, FILE_READ_ATTRIBUTES, anySharing, undoWait_);
        const DWORD taken = fresh.file ? attributesOf(fresh.file.get()) & keptAttributes : 0;
        fresh.file.reset();
        if (taken != 0) {
            Opened current = openWhileBusy(*folder, target.name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                           anySharing, undoWait_);
            if (current.file) {
                const FileError sole = soleFile(current.file.get());
                if (sole != FileError::None) return failOn(&target, target.name, sole, ::GetLastError());
                if (!setAttributes(current.file.get(), attributesOf(current.file.get()) | taken)) {
                    return failOn(&target, target.name, FileError::Other, ::GetLastError());
                }
            }
        }
    }
    return removeFile(&target, newName, InstallStep::Undo) &&
           (own != nullptr && !own->marker ? true : removeFile(&target, addedName, InstallStep::Undo));
}

// The rows for a committed mark: the new release stays, and the names of the run go; a kept file
// whose target is missing is the only copy of that file, and goes back.
bool InstallTransaction::tidyTarget(const Target& target, const RunsOwn* own) {
    const HeldFolder* folder = folderOf(target);
    if (folder == nullptr) return true;
    const std::wstring keptName = target.name + keptSuffix;
    const std::wstring addedName = target.name + addedSuffix;
    if (!folder->holds(target.name)) {
        UniqueFile kept;
        if (!openKept(target, keptName, kept)) return false;
        if (kept && !renameFile(target, kept.get(), keptName, target.name, InstallStep::Tidy)) return false;
    }
    if (own != nullptr) {
        return (own->kept.empty() || removeIfOwn(target, keptName, own->kept, InstallStep::Tidy)) &&
               (!own->marker || removeFile(&target, addedName, InstallStep::Tidy)) &&
               removeFile(&target, target.name + newSuffix, InstallStep::Tidy);
    }
    return removeFile(&target, keptName, InstallStep::Tidy) && removeFile(&target, addedName, InstallStep::Tidy) &&
           removeFile(&target, target.name + newSuffix, InstallStep::Tidy);
}

std::vector<std::size_t> InstallTransaction::switchOrder() const {
    std::vector<std::size_t> order;
    for (const bool last : {false, true}) {
        for (std::size_t n = 0; n < targets_.size(); ++n) {
            if (targets_[n].last == last) order.push_back(n);
        }
    }
    return order;
}

bool InstallTransaction::undoAll() {
    // In the opposite order of the switch: the main library, switched last, first.
    const std::vector<std::size_t> order = switchOrder();
    for (auto n = order.rbegin(); n != order.rend(); ++n) {
        if (!undoTarget(targets_[*n], nullptr)) return false;
    }
    return true;
}

RunOutcome InstallTransaction::recoverJournal(const wchar_t* name) {
    const bool committed = std::wstring(name) == committedJournalName;
    Opened opened = openWhileBusy(root_, name, GENERIC_READ | renameAccess, 0, undoWait_);
    if (opened.error == FileError::NotFound) return RunOutcome::Done;
    // Held by the run that made it: that run is still under way.
    if (opened.error == FileError::InUse) return RunOutcome::AnotherRun;
    if (!opened.file) {
        failOn(nullptr, name, opened.error, opened.code);
        return RunOutcome::Failed;
    }
    journal_ = std::move(opened.file);
    const std::wstring text = journalText(journal_.get());

    bool done = true;
    if (committed) {
        const std::vector<std::size_t> order = switchOrder();
        for (auto n = order.rbegin(); n != order.rend() && done; ++n) done = tidyTarget(targets_[*n], nullptr);
    } else {
        done = undoAll();
    }
    if (!done) {
        journal_.reset();  // stays for the next run
        return RunOutcome::Failed;
    }
    installation_.flushSubfolders();
    // A journal that is not what a run writes names no workspace; the installation's own recovery
    // above has run all the same.
    std::wstring workspace, identity;
    if (parseWorkspaceJournal(text, workspace, identity))
        removeAbandonedWorkspace(workspace, identity, workspaceNames_);
    return removeJournal(committed ? InstallStep::Tidy : InstallStep::Undo, name) ? RunOutcome::Done
                                                                                  : RunOutcome::Failed;
}

// The rows for no journal at all (a journal lost, or names that somebody else made): the new
// files and markers are the transaction's own and go; a kept file is the only copy of a file
// that the user may need, so it goes back where its target is missing and otherwise stays.
RunOutcome InstallTransaction::tidyWithoutJournal() {
    for (const Target& target : targets_) {
        const HeldFolder* folder = folderOf(target);
        if (folder == nullptr) continue;
        if (!removeFile(&target, target.name + newSuffix, InstallStep::Tidy) ||
            !removeFile(&target, target.name + addedSuffix, InstallStep::Tidy)) {
            // A run that began since this one looked holds its files; anything else is a failure.
            if (problem_.kind == FileError::InUse &&
                (root_.holds(updateJournalName) || root_.holds(committedJournalName))) {
                return RunOutcome::AnotherRun;
            }
            return RunOutcome::Failed;
        }
        const std::wstring keptName = target.name + keptSuffix;
        if (!folder->holds(keptName)) continue;
        if (folder->holds(target.name)) {
            problem_ = {displayName(&target, keptName), FileError::Exists, ERROR_SUCCESS, {}};
            return RunOutcome::StrayKept;
        }
        UniqueFile kept;
        if (!openKept(target, keptName, kept)) return RunOutcome::Failed;
        if (kept && !renameFile(target, kept.get(), keptName, target.name, InstallStep::Tidy))
            return RunOutcome::Failed;
    }
    installation_.flushSubfolders();
    root_.flush();
    return RunOutcome::Done;
}

RunOutcome InstallTransaction::finishInterruptedUpdate() {
    const bool journaled = root_.holds(updateJournalName) || root_.holds(committedJournalName);
    if (!journaled) return tidyWithoutJournal();
    // A run renames its journal to the committed mark: there is one of them, unless somebody else
    // wrote the other, and then each is dealt with as it says.
    for (const wchar_t* name : {updateJournalName, committedJournalName}) {
        const RunOutcome outcome = recoverJournal(name);
        if (outcome != RunOutcome::Done) return outcome;
    }
    return RunOutcome::Done;
}

// ---------------------------------------------------------------------------------------------
// The update.

bool InstallTransaction::stage(std::size_t index, HANDLE source) {
    const Target& target = targets_[index];
    Slot& slot = slots_[index];
    const std::wstring newName = target.name + newSuffix;
    if (folderOf(target) == nullptr) return failOn(&target, target.name, FileError::NotFound, ERROR_PATH_NOT_FOUND);
    FileError error = FileError::None;
    // Held for the transaction alone until the update ends: nobody reads a new file before it
    // is complete and in place.
    slot.fresh = folderOf(target)->createFile(newName, GENERIC_READ | GENERIC_WRITE, nullptr, error);
    if (!slot.fresh) return failOn(&target, newName, error, ::GetLastError());
    slot.freshIdentity = fileIdentity(slot.fresh.get());
    if (slot.freshIdentity.empty()) return failOn(&target, newName, FileError::Unchecked, ::GetLastError());
    const std::wstring file = target.subfolder + target.name;
    if (!atInstallStep(InstallStep::Staging, file))
        return failOn(&target, target.name, FileError::Other, ::GetLastError());
    const Failure failure = copyAll(source, slot.fresh.get(), file);
    if (failure) return failOn(&target, target.name, failure.kind, failure.code, failure.words);
    if (!flushFile(slot.fresh.get())) return failOn(&target, target.name, FileError::Other, ::GetLastError());
    if (!atInstallStep(InstallStep::Staged, file))
        return failOn(&target, target.name, FileError::Other, ::GetLastError());
    return true;
}

bool InstallTransaction::holdTargets() {
    for (std::size_t n = 0; n < targets_.size(); ++n) {
        if (slots_[n].fresh && !holdTarget(targets_[n], slots_[n])) return false;
    }
    // The step concerns every target at once: the box names the installation folder.
    if (!atInstallStep(InstallStep::Held, std::wstring()))
        return failOn(nullptr, L"", FileError::Other, ::GetLastError());
    return true;
}

bool InstallTransaction::holdTarget(const Target& target, Slot& slot) {
    const HeldFolder& folder = *folderOf(target);
    // A look at the target first, for its attributes alone, which no program's hold refuses; it
    // must be a file of this one name, or a change to its attributes would change another file.
    Opened look =
        openWhileBusy(folder, target.name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, anySharing, undoWait_);
    if (look.error == FileError::NotFound) return true;  // a file that the update adds
    if (!look.file) return failOn(&target, target.name, look.error, look.code);
    FileError sole = soleFile(look.file.get());
    if (sole != FileError::None) return failOn(&target, target.name, sole, ::GetLastError());
    const std::wstring identity = fileIdentity(look.file.get());
    if (identity.empty()) return failOn(&target, target.name, FileError::Unchecked, ::GetLastError());

    // A read-only file refuses write access to everyone, and so would look like a file in use:
    // the new file takes over the target's attributes, and only then does the target lose its
    // read-only one for the hold, through the handle checked above.
    const DWORD own = attributesOf(look.file.get());
    if ((own & keptAttributes) != 0 &&
        !setAttributes(slot.fresh.get(), (own & keptAttributes) | FILE_ATTRIBUTE_ARCHIVE)) {
        const DWORD code = ::GetLastError();
        return failOn(&target, target.name + newSuffix, FileError::Other, code);
    }
    const bool readOnly = (own & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !setAttributes(look.file.get(), own & ~FILE_ATTRIBUTE_READONLY)) {
        return failOn(&target, target.name, FileError::Other, ::GetLastError());
    }
    // The hold must be the file looked at: a file put in its place meanwhile is refused, and the
    // one looked at gets its attribute back through the same handle.
    Opened held = openWhileBusy(folder, target.name, FILE_WRITE_DATA | renameAccess, 0, undoWait_);
    Failure refused{target.name, held.error, held.code, {}};
    if (held.file) {
        refused.kind = soleFile(held.file.get());
        refused.code = ::GetLastError();
        if (refused.kind == FileError::None && fileIdentity(held.file.get()) != identity) {
            refused = {target.name, FileError::Other, ERROR_SUCCESS, L"It was replaced while the update opened it."};
        }
    }
    if (refused.kind != FileError::None) {
        if (readOnly) setAttributes(look.file.get(), own);
        return failOn(&target, refused.file, refused.kind, refused.code, refused.words);
    }
    slot.replaced = std::move(held.file);
    slot.existed = true;
    slot.attributes = own;
    slot.attributesTaken = readOnly;
    slot.replacedIdentity = identity;
    return true;
}

bool InstallTransaction::switchIn() {
    for (const std::size_t n : switchOrder()) {
        const Target& target = targets_[n];
        Slot& slot = slots_[n];
        if (!slot.fresh) continue;
        const HeldFolder& folder = *folderOf(target);
        const std::wstring file = target.subfolder + target.name;
        if (slot.existed) {
            // A kept name that is taken (a folder, a file the run did not make) is somebody
            // else's: the switch fails, naming it, and the undo leaves it as it is.
            const FileError error = folder.moveInto(slot.replaced.get(), target.name + keptSuffix, false);
            if (error != FileError::None) {
                const DWORD code = ::GetLastError();
                return failOn(&target, error == FileError::Exists ? target.name + keptSuffix : target.name, error,
                              code);
            }
        } else {
            FileError error = FileError::None;
            slot.marker = folder.createFile(target.name + addedSuffix, GENERIC_WRITE, nullptr, error);
            const DWORD code = ::GetLastError();
            if (!slot.marker) return failOn(&target, target.name + addedSuffix, error, code);
        }
        if (!atInstallStep(InstallStep::Switch, file))
            return failOn(&target, target.name, FileError::Other, ::GetLastError());
        const FileError error = folder.moveInto(slot.fresh.get(), target.name, false);
        if (error != FileError::None) return failOn(&target, target.name, error, ::GetLastError());
        slot.switched = true;
        if (!atInstallStep(InstallStep::Switched, file))
            return failOn(&target, target.name, FileError::Other, ::GetLastError());
    }
    return true;
}

std::vector<InstallTransaction::RunsOwn> InstallTransaction::dropHandles() {
    std::vector<RunsOwn> own(slots_.size());
    for (std::size_t n = 0; n < slots_.size(); ++n) {
        Slot& slot = slots_[n];
        own[n] = {slot.existed ? slot.replacedIdentity : std::wstring(), slot.freshIdentity,
                  static_cast<bool>(slot.marker), slot.attributesTaken};
        slot.fresh.reset();
        slot.replaced.reset();
        slot.marker.reset();
    }
    return own;
}

InstallTransaction::RollBack InstallTransaction::rollBack() {
    if (!journal_) return RollBack::Done;  // a journal there is an earlier run's, for the next run
    // What made the run fail stays the problem to report, whatever the undo meets.
    const Failure cause = problem_;
    // The attributes that the hold took go back through the handles that took them; then the
    // handles go: the undo reads and changes the disk as the next run would, taking for the run's
    // own only the files that these handles held. The journal, still held, keeps every other run
    // away meanwhile.
    for (Slot& slot : slots_) {
        if (slot.attributesTaken && setAttributes(slot.replaced.get(), slot.attributes)) slot.attributesTaken = false;
    }
    const std::vector<RunsOwn> own = dropHandles();
    RollBack result = RollBack::Done;
    // One wait for the whole undo: a file still busy past it is left, with the journal, to the
    // next run, and the box comes within seconds.
    const BusyWait wait;
    undoWait_ = &wait;
    const std::vector<std::size_t> order = switchOrder();
    for (auto n = order.rbegin(); n != order.rend(); ++n) {
        const Target& target = targets_[*n];
        const bool done =
            wait.whileBusy([&] { return undoTarget(target, &own[*n]); }, [](bool undone) { return !undone; });
        // What is left is the next run's to undo, by the same table, through the folder it holds.
        if (!done && result == RollBack::Done) {
            result = RollBack::Incomplete;
            undoProblem_ = problem_;
        }
    }
    undoWait_ = nullptr;
    if (result == RollBack::Done) installation_.flushSubfolders();
    problem_ = cause;
    return result;
}

void InstallTransaction::endUndo(bool nothingLeft) {
    if (nothingLeft) {
        removeJournal(InstallStep::Undo, updateJournalName);
    } else {
        journal_.reset();
    }
}

bool InstallTransaction::commit() {
    // Flushing a file writes its own entry too, the name the switch gave it (NTFS logs every
    // rename in order, so the kept file's rename before it as well); the folders are flushed
    // for the file systems that keep names with the folder. Not every system flushes a folder,
    // so that result counts for nothing.
    for (std::size_t n = 0; n < targets_.size(); ++n) {
        if (slots_[n].switched && !flushFile(slots_[n].fresh.get())) {
            return failOn(&targets_[n], targets_[n].name, FileError::Other, ::GetLastError());
        }
    }
    installation_.flushSubfolders();
    root_.flush();

    const FileError error = root_.moveInto(journal_.get(), committedJournalName, false);
    if (error != FileError::None) return failOn(nullptr, updateJournalName, error, ::GetLastError());
    root_.flush();
    // From here on the update is complete: what follows only tidies up, and a run cut short
    // here, or a step of it that fails, leaves the rest to the next one.
    const bool tidying = atInstallStep(InstallStep::Committed, std::wstring());
    leftovers_ = !tidying;

    // The table's tidy, for the run's own files alone: the handles go first, and a kept file or
    // marker counts as the run's only where it is the very file that they held.
    const std::vector<RunsOwn> own = dropHandles();
    for (std::size_t n = 0; n < targets_.size(); ++n) {
        if (!slots_[n].switched) continue;
        const Target& target = targets_[n];
        leftovers_ = !(tidying && tidyTarget(target, &own[n])) || leftovers_;
        leftovers_ = !atInstallStep(InstallStep::RemovedKept, target.subfolder + target.name) || leftovers_;
    }
    // Not flushed: a removal that a power cut loses leaves the committed mark, or a kept file
    // beside it, for the next run to tidy.
    return true;
}

}  // namespace kiv
