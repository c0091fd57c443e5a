#pragma once
// The change to the installation folder, made so that no crash, power cut or restart can leave
// it torn, and so that whatever an interrupted run left there the next run recognises and
// undoes. Everything it needs lies in the installation folder itself, under the names of
// discovery/transaction_names.h. For a target NAME (T below):
//   NAME.kivnew (N)    the new file, written beside its target from the checked bytes and flushed;
//   NAME.kivold (K)    the file it replaced, kept by a rename until the update is complete;
//   NAME.kivadded (A)  an empty marker: NAME did not exist before the update, which adds it;
//   kiv_update.journal    an update is under way, and anything above is to be undone; it names
//                         the workspace (its path and a line feed);
//   kiv_update.committed  every file is switched in and on disk: what is left is to be removed.
//
// The steps of a run, each with what undoes it:
//   begin    the journal written whole, naming the workspace before the workspace is made
//                                        undo: the journal removed, once everything below is undone
//   stage    N written from the checked bytes and flushed          undo: N removed
//   hold     T opened for the run alone (a read-only T loses the attribute, which N has taken
//            over first)                                           undo: T given N's attributes back
//   switch   T renamed to K (or A made, where there is no T), then N renamed to T, the main
//            library last                                          undo: the rows below
//   commit   every switched file flushed, the journal renamed to the committed mark
//                                        no undo: from here on the update is complete
//   tidy     K (or A) removed by the committed rows below, for the run's own files alone; then
//            the workspace, then the mark
//
// What a run does for each target, by what it finds. The same procedure undoes a run's own
// failed switch and, in the next run, an interrupted one; each of its steps leaves a state that
// is a row of the same table, so a run cut short while it undoes is undone by the next.
//
//   journal    K  A  T  N   what happened                 what the run does
//   journal    +  .  +  .   switched                      T renamed to N, K renamed to T, N removed
//   journal    +  .  .  +   T aside, N not yet in         K renamed to T, N removed
//   journal    +  .  .  .   T aside, N gone               K renamed to T
//   journal    +  .  +  +   T back in its place by hand   T renamed to N (replacing it), K renamed
//                           or by another's run           to T, N removed: T is taken for the new
//                                                         file, as the name the switch gives it
//   journal    .  +  +  .   added, switched               T removed (the added file), A removed
//   journal    .  +  .  *   added, not yet switched       N removed, A removed
//   journal    .  .  *  +   staged or held, not switched  T given N's attributes back, N removed
//   journal    .  .  *  .   untouched                     nothing
//   committed  +  .  +  .   switched, K not yet removed   K removed
//   committed  +  .  .  *   T lost since the commit       K renamed to T: the only copy; N removed
//   committed  .  +  +  .   added, A not yet removed      A removed
//   committed  .  .  +  .   tidied                        nothing
//   none       *  *  *  +   a new file, journal lost      N removed
//   none       *  +  *  *   a marker, journal lost        A removed
//   none       +  .  .  .   a kept file, journal lost     K renamed to T: the only copy
//   none       +  .  +  .   a kept file beside T          refused before the confirm question:
//                                                          neither may be the only copy to lose
//   (+ present, . absent, * either). A folder under a name of the transaction's is none of its
//   files: it counts as absent here and is never renamed nor removed. In the run's own undo, K,
//   A and the file at T count only where they are the very files that the run kept aside, made
//   and put in (told by their identity on a handle, not by their names): a kept name that
//   somebody else made during the run is theirs and stays. With a journal the removals of N and
//   A close every row; once every target's row is done, the journal goes, and with it the
//   workspace that it names where that is provably an updater's. An undo that cannot be finished
//   now leaves the journal, and the next run finishes it by this table: nothing is ever left for
//   Windows to do at its restart, which would act by path, as the system, long after every check.
//
// A file is switched in by two renames; each is one step on disk, so a file is at every moment
// whole, of one release or the other, or under a name of the transaction's.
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
#include "app/install_steps.h"
#include "util/busy_wait.h"
#include "util/failure.h"
#include "util/held_folder.h"

namespace kiv {

// What a run of the transaction, or the install stage around it, comes to where it does not end
// with an error box: the same four for every step that can meet them.
enum class RunOutcome {
    Done,
    AnotherRun,  // another run is updating this installation now: nothing was changed
    StrayKept,   // a kept name without a journal stands in the update's way (the problem's file)
    Failed,      // see the problem
};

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

    // Where the last step that failed failed (util/failure.h): the file, in the installation as
    // it was found (a target's own name for a step on it or its new or kept file, the exact name
    // for a removal), the kind, and the system's code read at the call that failed.
    const Failure& problem() const { return problem_; }

    // Finishes what an earlier run left in the installation, by the table above: an update that
    // was not committed is undone, one that was is tidied, and the workspace that the journal
    // names is removed where it is provably an updater's; without a journal, the names a run
    // left are tidied. AnotherRun when that run is still under way.
    RunOutcome finishInterruptedUpdate();

    // Makes the journal, empty, before anything else in the installation changes, and holds it
    // to the end of the run. AnotherRun when another run has made one since this run looked.
    RunOutcome begin();
    // Writes the journal whole, naming `workspace` (its path as the system resolves it), before
    // that folder is made; again for each folder tried. An empty or half-written journal is left
    // only by a run cut short before it made the folder that the journal was to name.
    bool nameWorkspace(const std::wstring& workspace);

    // Targets that are not staged take no part in what follows. Writes target `index` as its new
    // file from `source` (a file held open for reading, read from its start) and flushes it to
    // disk.
    bool stage(std::size_t index, HANDLE source);

    // Opens every target that exists for itself alone, with write access, which fails while a
    // program holds the file or has it loaded (a library that is loaded may still be renamed,
    // but not opened for writing). Held so, no program can take a file until the update ends. The
    // new file takes over the target's attributes first; a read-only target then loses its
    // attribute for the hold, through a handle checked to hold a file of this one name, and the
    // hold must be that very file. False when a target stays in use (waited for a while), cannot
    // be opened, is a link or a file with other names, or was replaced meanwhile.
    bool holdTargets();

    // Switches every staged file in, the last target last. False at the first rename that fails.
    bool switchIn();

    enum class RollBack { Done, Incomplete };
    // After a failure before the commit: gives the held targets back their attributes through
    // the handles that took them, then undoes the run by the table above, reading the disk
    // through the held folders, as the next run would, and taking only the run's own files for
    // its own. Incomplete where a step cannot be made even when tried again (undoProblem() says
    // which and why). The journal stays held, naming the workspace, until endUndo.
    RollBack rollBack();
    // Removes the journal where `nothingLeft` (the installation undone and the workspace gone);
    // otherwise it stays, and the next run finishes the undo and removes the workspace.
    void endUndo(bool nothingLeft);
    const Failure& undoProblem() const { return undoProblem_; }

    // Writes every switched file and folder entry to disk, marks the update committed, and
    // removes the kept files and markers. After this the installation is the new release even
    // if the rest of the run is cut short.
    bool commit();

    // Removes the committed mark: the update is over, unless something of it is left for the
    // next run to remove.
    void end();
    void leaveForNextRun() { leftovers_ = true; }

private:
    // What the run holds of each target, for the switch: the handles make it, never the undo.
    struct Slot {
        UniqueFile fresh;     // the new file, from staging to the end
        UniqueFile replaced;  // the target held for itself, then under its kept name
        UniqueFile marker;    // the added marker, from the switch to the end
        bool existed = false;
        bool switched = false;          // the target's name now holds the new file
        DWORD attributes = 0;           // the target's own, as the hold found them
        bool attributesTaken = false;   // the hold cleared its read-only attribute
        std::wstring freshIdentity;     // fileIdentity of the new file
        std::wstring replacedIdentity;  // and of the target held
    };
    // What the run's own undo may take for the run's own files: the file it kept aside (empty:
    // none), the new file it put in, whether it made the added marker, and whether the target's
    // attributes are still to be given back from the new file's.
    struct RunsOwn {
        std::wstring kept;
        std::wstring fresh;
        bool marker = false;
        bool attributesLeft = false;
    };

    const HeldFolder* folderOf(const Target& target) const;  // null: a subfolder that is missing
    std::wstring displayName(const Target* target, const std::wstring& name) const;
    // Records a failure on `name` of `target`'s folder (without a target, of the installation
    // folder); false, for the caller to return.
    bool failOn(const Target* target, const std::wstring& name, FileError kind, DWORD code, std::wstring words = {});
    // Removes `name` from `target`'s folder (without one, the installation folder), read-only or
    // not, waiting while another program holds it for a moment; true when it is gone or was never
    // there. `step` names the step for the test build.
    bool removeFile(const Target* target, const std::wstring& name, InstallStep step);
    // Renames `file`, open as `from` in `target`'s folder, to `to` there at the step `step`,
    // replacing nothing but a new file that an earlier undo left.
    bool renameFile(const Target& target, HANDLE file, const std::wstring& from, const std::wstring& to,
                    InstallStep step);
    // Opens the kept file `name` of `target` to rename it, in `kept`; false, with the problem, on
    // a failure. A folder of that name is none of the transaction's: `kept` then stays empty.
    bool openKept(const Target& target, const std::wstring& name, UniqueFile& kept);
    bool holdTarget(const Target& target, Slot& slot);
    RunOutcome recoverJournal(const wchar_t* name);
    RunOutcome tidyWithoutJournal();
    // The rows of the table for a journal not committed (with `own`, in the run's own undo), and
    // for a committed mark.
    bool undoTarget(const Target& target, const RunsOwn* own);
    bool tidyTarget(const Target& target, const RunsOwn* own);
    // Closes every handle that the run holds of its targets, and says which files they held.
    std::vector<RunsOwn> dropHandles();
    // The targets by index in the order they are switched: the last one (the main library) last.
    std::vector<std::size_t> switchOrder() const;
    // Undoes every target, the last switched first; false at the first that cannot be undone now.
    bool undoAll();
    // Removes `name` of `target` where it is the file `identity` names, and leaves any other.
    bool removeIfOwn(const Target& target, const std::wstring& name, const std::wstring& identity, InstallStep step);
    // Removes the journal held, under its name `name`, at the step `step`.
    bool removeJournal(InstallStep step, const wchar_t* name);

    const HeldInstallation& installation_;
    const HeldFolder& root_;
    const std::vector<Target> targets_;
    const std::vector<std::wstring> workspaceNames_;
    std::vector<Slot> slots_;
    Failure problem_;
    Failure undoProblem_;                 // what an undo could not do, once it stopped trying
    const BusyWait* undoWait_ = nullptr;  // while the run undoes itself: the one wait of the undo
    UniqueFile journal_;                  // this run's journal (then its committed mark), or the one it recovers
    bool leftovers_ = false;              // a kept file or marker could not be removed after the commit
};

}  // namespace kiv
