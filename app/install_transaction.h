#pragma once
// The change to the installation folder, made so that no crash, power cut or restart can leave
// it torn, and so that whatever an interrupted run left there the next run recognises and
// undoes. Everything it needs lies in the installation folder itself:
//   NAME.kivnew    the new file, written beside its target from the checked bytes and flushed;
//   NAME.kivold    the file it replaced, kept by a rename until the update is complete;
//   NAME.kivadded  an empty marker: NAME did not exist before the update, which adds it;
//   kiv_update.journal    an update is under way, and anything above is to be undone; it names
//                         the workspace (its path, a line feed, its identity);
//   kiv_update.committed  every file is switched in and on disk: what is left is to be removed.
// A file is switched in by two renames, the target to its kept name and the new file to the
// target's name; each rename is one step on disk, so a file is at every moment whole, of one
// release or the other, or under a name of the transaction's.
//
// A run holds every one of these names that it made, without sharing, from the moment it makes
// it to the moment it removes it: the journal (then the committed mark) for the run's whole life.
// So no other run can open, rename or remove anything of a live run's, and a journal that can be
// opened is one whose run has ended. The journal's descriptor lets only administrators open it,
// so that no unelevated user can hold it first and so stop the update of a folder they cannot
// write.
//
// The installation folder may be its user's to write: what the next run reads there is data to
// check, never an instruction. It only ever leads that run to rename or remove the transaction's
// own names inside the held installation; the workspace that a journal names is touched only
// where the updater can prove that it made it (util/abandoned_workspace.h).

#include <windows.h>

#include <string>
#include <vector>

#include "app/held_installation.h"
#include "util/held_folder.h"

namespace kiv {

class InstallTransaction {
public:
    struct Target {
        std::wstring subfolder;  // "" or a subfolder of the installation, ending in a backslash
        std::wstring name;
        bool last;  // the library by which an installation counts as updated: switched last
    };

    // Works in `installation`, which stays held for the transaction's life. `workspaceNames` are
    // the files that a run writes into its workspace, which the next run removes when this one
    // could not.
    InstallTransaction(const HeldInstallation& installation, std::vector<Target> targets,
                       std::vector<std::wstring> workspaceNames);

    // Every name in the installation that the transaction may use for `target`: the target's own
    // and those it gives the new, the kept and the added file. Relative to the installation.
    static std::vector<std::wstring> namesFor(const Target& target);
    // The journal's names, relative to the installation.
    static std::vector<std::wstring> journalNames();

    // Where the last step that failed failed: the file (in the installation as it was found; a
    // target's own name for a step on it or its new or kept file, the exact name for a removal),
    // what kind of failure, and the system's error code, read at the call that failed. A failure
    // that the system gave no code for has words of its own instead.
    struct Problem {
        std::wstring file;
        FileError kind = FileError::None;
        DWORD code = ERROR_SUCCESS;
        const wchar_t* words = nullptr;
    };
    const Problem& problem() const { return problem_; }

    enum class Outcome {
        Done,
        AnotherRun,  // another run is updating this installation now: nothing was changed
        StrayKept,   // a kept name without a journal stands in the update's way (problem().file)
        Failed,      // see problem()
    };

    // Undoes what an update that did not finish left in the installation (or, once it was
    // committed, removes what is left of it) and removes the workspace it names where that is
    // provably an updater's. Without a journal, removes the new and added names that a run left,
    // and puts a kept file back where its target is missing.
    Outcome finishInterruptedUpdate();

    // Writes the journal, naming the workspace (its path and folderIdentity), before anything
    // else in the installation changes, and holds it to the end of the run. AnotherRun when a
    // journal was made meanwhile by another run.
    Outcome begin(const std::wstring& workspace, const std::wstring& identity);

    // Targets that are not staged take no part in what follows. Writes target `index` as its new
    // file from `source` (a file held open for reading, read from its start) and flushes it to
    // disk.
    bool stage(std::size_t index, HANDLE source);

    // Opens every target that exists for itself alone, with write access, which fails while a
    // program holds the file or has it loaded (a library that is loaded may still be renamed,
    // but not opened for writing). Held so, no program can take a file until the update ends. A
    // read-only target loses the attribute for the hold; the new file gets the target's
    // attributes. False when a target stays in use (waited for a while) or cannot be opened.
    bool holdTargets();

    // Switches every staged file in, the last target last. False at the first rename that fails;
    // the caller then puts back what was switched.
    bool switchIn();

    enum class PutBack { Done, AtRestart, Incomplete };
    // Puts back every target switched so far, through the handles held. A rename back that fails
    // even when tried again is left to Windows to make at the restart, by names inside the
    // installation folder only, and the journal stays for the next run. Incomplete where not even
    // that could be arranged.
    PutBack putBack();

    // Before anything was switched, or once everything is put back: removes the new files, the
    // markers and the journal. What cannot be removed is left for the next run, and the journal
    // with it.
    void abandon();

    // Writes every switched file and folder entry to disk, marks the update committed, and
    // removes the kept files and markers. After this the installation is the new release even
    // if the rest of the run is cut short.
    bool commit();

    // Removes the journal: the update is over, unless something of it is left for the next run
    // to remove.
    void end();
    void leaveForNextRun() { leftovers_ = true; }

private:
    struct Slot {
        UniqueFile fresh;     // the new file, from staging to the end
        UniqueFile replaced;  // the target held for itself, then under its kept name
        UniqueFile marker;    // the added marker, from the switch to the end
        DWORD attributes = 0; // the target's own, before the hold
        bool readOnlyCleared = false;
        bool existed = false;
        bool switched = false;   // the target's name now holds the new file
        bool keptAside = false;  // the replaced file is under its kept name, or the marker is written
    };

    const HeldFolder* folderOf(const Target& target) const;  // null: a subfolder that is missing
    std::wstring pathOf(const Target& target, const wchar_t* suffix) const;  // the resolved path
    std::wstring displayName(const Target* target, const std::wstring& name) const;
    // Records a failure on `name` of `target`'s folder (without a target, of the installation
    // folder); false, for the caller to return.
    bool failOn(const Target* target, const std::wstring& name, FileError kind, DWORD code,
                const wchar_t* words = nullptr);
    // Removes `name` from `target`'s folder (without one, the installation folder), read-only or
    // not, waiting while another program holds it for a moment; true when it is gone or was never
    // there.
    bool removeFile(const Target* target, const std::wstring& name);
    Outcome recoverJournal(const wchar_t* name);
    Outcome tidyWithoutJournal();
    bool undoTarget(const Target& target);
    bool putBackOne(const Target& target, Slot& slot);
    bool scheduleAtRestart(const Target& target, const Slot& slot) const;
    void restoreAttributes(const Target& target, Slot& slot);

    const HeldInstallation& installation_;
    const HeldFolder& root_;
    const std::vector<Target> targets_;
    const std::vector<std::wstring> workspaceNames_;
    std::vector<Slot> slots_;
    Problem problem_;
    UniqueFile journal_;      // this run's journal (then its committed mark), or the one it recovers
    bool leftovers_ = false;  // a kept file or marker could not be removed after the commit
};

}  // namespace kiv
