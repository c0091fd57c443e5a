// bench_install: the install stage against its floor, in turns whose order alternates each round.
//
// The install stage is a whole run of the real updater, answered through its windows: the time
// from clicking "Install" until its clean-up is done, seen from outside as the moment the system
// reports the workspace gone from the folder it was made in and, just after, the journal's last
// name gone from the installation folder; neither folder is ever listed, so the figure does not
// grow with whatever else lies there. Nothing is subtracted: the click's handling and the closing of the confirm
// question count. The time until the completion notice is on the screen, which adds the showing
// of one prompt, is recorded beside it.
// The floor is the least that the stage's design must do: the same delta tool decoding both
// patches, started the same way, both rebuilt libraries checked by their digests in 1 KiB reads,
// and the two libraries and the five page files written into an installation beside their
// targets in the stage's chunks, each flushed to disk. The floor's turn then does, timed apart,
// the rest of what the stage does with the same files (the switch by renames, the journal, the
// kept files' deletion, the workspace and its blobs), and the old definition of the floor (the
// decodes and seven plain copies) on a second installation. Every installation starts as a fresh
// copy of the 1.0 tree and is checked against the 1.1 tree, so nothing is timed doing less than
// the update.
//
//   bench_install UPDATER DELTA_TOOL PATCH_FOLDER RELEASE_10 RELEASE_11 WORK ROUNDS OUT.json
// (Unix paths are taken as Wine maps them: drive Z: is the root.)

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/update_manifest.h"
#include "digest/file_digest.h"
#include "discovery/install_state.h"
#include "payload/patch_runner.h"
#include "tests/driver/driver.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/wine_path.h"
#include "util/held_file.h"
#include "util/held_folder.h"
#include "util/private_folder.h"
#include "util/unique_handle.h"
#include "tools/bench/timing.h"

using namespace kiv;
using namespace kiv::e2e;

namespace {

const std::wstring completedText = L"Update to Kiv version 1.1 completed.";

struct Paths {
    std::wstring updater, deltaTool, patches, release10, release11, work;
};

using kiv::bench::median;
using kiv::bench::now;

void say(const std::wstring& text) { std::fputs((narrow(text) + "\n").c_str(), stderr); }

bool readWhole(const std::wstring& path, std::string& bytes) {
    const UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return false;
    bytes.resize(std::size_t(size.QuadPart));
    DWORD got = 0;
    return bytes.empty() ||
           (::ReadFile(file.get(), &bytes[0], DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
}

// The installation holds release 1.1's libraries and page files, byte for byte.
bool holdsRelease11(const Paths& paths, const std::wstring& installation) {
    std::vector<std::wstring> names;
    for (const PatchEntry& entry : UpdateManifest::patchEntries) names.push_back(entry.targetName);
    for (const FileEntry& entry : UpdateManifest::fileEntries)
        names.push_back(std::wstring(entry.subfolder) + entry.fileName);
    for (const std::wstring& name : names) {
        std::string have, want;
        if (!readWhole(installation + L"\\" + name, have) || !readWhole(paths.release11 + L"\\" + name, want) ||
            have != want) {
            say(L"bench_install: " + installation + L"\\" + name + L" is not the 1.1 file");
            return false;
        }
    }
    return true;
}

// Writes every file below `folder` to disk, so that a turn's own flushes do not also pay for the
// files laid out before it was timed.
bool flushTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) return false;
    bool flushed = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            flushed = flushTree(path) && flushed;
        } else {
            const UniqueFile file(
                ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            flushed = file && ::FlushFileBuffers(file.get()) && flushed;
        }
    } while (::FindNextFileW(search.get(), &found));
    return flushed;
}

bool freshInstallation(const Paths& paths, const std::wstring& installation) {
    return removeTree(installation) && copyTree(paths.release10, installation);
}

// The seven files that the update installs, each by its path below the installation folder and
// the folder it lies in ("" or a subfolder ending in a backslash).
struct Installed {
    std::wstring subfolder, name;
    std::wstring path() const { return subfolder + name; }
};

std::vector<Installed> installedFiles() {
    std::vector<Installed> files;
    for (const PatchEntry& entry : UpdateManifest::patchEntries) files.push_back({L"", entry.targetName});
    for (const FileEntry& entry : UpdateManifest::fileEntries) files.push_back({entry.subfolder, entry.fileName});
    return files;
}

// The chunk in which the install stage writes each new file into the installation.
constexpr DWORD writeChunk = 1 << 20;

// Writes the whole of `from`, from its start, into `to` in chunks of the install stage's size.
bool writeInChunks(HANDLE from, HANDLE to, std::vector<char>& buffer) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return false;
    for (;;) {
        DWORD read = 0, written = 0;
        if (!::ReadFile(from, buffer.data(), writeChunk, &read, nullptr)) return false;
        if (read == 0) return true;
        if (!::WriteFile(to, buffer.data(), read, &written, nullptr) || written != read) return false;
    }
}

UniqueFile openForReading(const std::wstring& path) {
    return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Deletes each file; false if one could not be deleted.
bool deleteAll(const std::vector<std::wstring>& files) {
    for (const std::wstring& file : files) {
        if (!::DeleteFileW(file.c_str())) return false;
    }
    return true;
}

struct FloorTimes {
    double total = -1;    // negative when the floor did not give the 1.1 files
    double decoding = 0;  // of the floor: the two decodes
    double digests = 0;   // of the floor: both rebuilt libraries checked by their digests
    double writes = 0;    // of the floor: the seven new files written into the installation and flushed
    // The old definition of the floor, on a second installation in the same turn: the same two
    // decodes (their time above) and seven plain copies, neither flushed nor checked.
    double oldTotal = 0;
    double oldCopies = 0;
    // Work that the install stage adds, each part done and timed here on the same files but
    // kept out of the floor's own time:
    double switching = 0;     // every target held for itself, switched in by two renames, flushed
    double journal = 0;       // the journal written, renamed to committed and deleted, each flushed
    double removingKept = 0;  // the seven replaced files deleted
    // Of those two: the flushes once the files are switched in, and once the kept ones are deleted.
    double switchFlushes = 0, keptFlushes = 0;
    // Of the workspace's parts: the blobs' digests (1 KiB reads), and deleting the rebuilt libraries.
    double blobChecks = 0, removingRebuilt = 0;
    double workspace = 0;          // a private workspace made, the tool, patches and page files written and checked
    double removingWorkspace = 0;  // everything in the workspace deleted, the rebuilt libraries too, and it removed
};

// The blobs that the install stage writes into its workspace before anything else: the tool,
// both patches and the page files, read here into memory beforehand as the stage has them in its
// resources, with each one's digest.
struct Blob {
    std::wstring name;
    std::string bytes, digest;
};

std::vector<Blob> readBlobs(const Paths& paths) {
    std::vector<std::pair<std::wstring, std::wstring>> sources = {{paths.deltaTool, UpdateManifest::deltaToolFileName}};
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        sources.push_back({paths.patches + L"\\" + entry.patchName, entry.patchName});
    }
    for (const FileEntry& entry : UpdateManifest::fileEntries) {
        sources.push_back({paths.release11 + L"\\" + entry.subfolder + entry.fileName, entry.fileName});
    }
    std::vector<Blob> blobs;
    for (const auto& [path, name] : sources) {
        Blob blob{name, {}, fileDigest(path)};
        if (!readWhole(path, blob.bytes) || blob.digest.empty()) return {};
        blobs.push_back(std::move(blob));
    }
    return blobs;
}

// What the install stage does beyond the floor to switch the written files in, as it does it:
// through the held installation folder (and the subfolder), each target held for itself alone,
// renamed to its kept name and the new file to its name, then everything flushed once more.
// `fresh` are the new files' handles, in the order of installedFiles(); `kept` receives the
// replaced files' handles.
bool switchIn(const std::wstring& installation, std::vector<UniqueFile>& fresh, std::vector<UniqueFile>& kept,
              std::vector<HeldFolder>& folders, double& flushesStarted) {
    folders.push_back(HeldFolder::open(installation + L"\\"));
    if (!folders.back()) return false;
    std::map<std::wstring, const HeldFolder*> folderOf = {{L"", &folders.front()}};
    const std::vector<Installed> files = installedFiles();
    for (const Installed& file : files) {
        if (folderOf.count(file.subfolder)) continue;
        folders.push_back(folders.front().openSubfolder(file.subfolder.substr(0, file.subfolder.size() - 1)));
        if (!folders.back()) return false;
        folderOf[file.subfolder] = &folders.back();
    }
    for (const Installed& file : files) {
        FileError error = FileError::None;
        kept.push_back(folderOf[file.subfolder]->openFile(file.name, FILE_WRITE_DATA | DELETE, 0, FILE_OPEN, error));
        if (!kept.back()) return false;
    }
    for (std::size_t n = 0; n < files.size(); ++n) {
        const HeldFolder& folder = *folderOf[files[n].subfolder];
        if (folder.moveInto(kept[n].get(), files[n].name + keptFileSuffix, false) != FileError::None ||
            folder.moveInto(fresh[n].get(), files[n].name, false) != FileError::None) {
            return false;
        }
    }
    flushesStarted = now();
    for (const UniqueFile& file : fresh) {
        if (!flushFile(file.get())) return false;
    }
    for (const HeldFolder& folder : folders) folder.flush();
    return true;
}

// The journal's whole life in the install stage, as it lives it: written and flushed, renamed to
// committed and flushed, deleted and the folder flushed.
bool journalLife(const HeldFolder& root, const std::wstring& text) {
    FileError error = FileError::None;
    {
        UniqueFile journal = root.openFile(updateJournalName, GENERIC_WRITE, 0, FILE_CREATE, error);
        const DWORD bytes = DWORD(text.size() * sizeof(wchar_t));
        DWORD written = 0;
        if (!journal || !::WriteFile(journal.get(), text.data(), bytes, &written, nullptr) || written != bytes ||
            !flushFile(journal.get()) || !root.flush()) {
            return false;
        }
    }
    {
        UniqueFile journal = root.openFile(updateJournalName, DELETE, 0, FILE_OPEN, error);
        if (!journal || root.moveInto(journal.get(), committedJournalName, false) != FileError::None) return false;
    }
    if (!root.flush()) return false;
    const wchar_t* const names[] = {committedJournalName, updateJournalName};
    for (const wchar_t* name : names) {
        const UniqueFile journal =
            root.openFile(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, error);
        if (journal ? !deleteOnClose(journal.get()) : error != FileError::NotFound) return false;
    }
    return root.flush();
}

// Writes every blob into `workspace` (a new private folder, held) and checks each through a
// handle held for reading, as the install stage does; the handles stay held until the clean-up.
// `checking` receives the time spent in the digests' reads.
bool writeWorkspace(const std::wstring& workspace, const std::vector<Blob>& blobs, UniqueFile& folder,
                    std::vector<UniqueFile>& held, double& checking) {
    folder = createPrivateFolder(workspace);
    if (!folder) return false;
    for (const Blob& blob : blobs) {
        const std::wstring path = workspace + L"\\" + blob.name;
        {
            const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                                                nullptr));
            DWORD written = 0;
            if (!file || !::WriteFile(file.get(), blob.bytes.data(), DWORD(blob.bytes.size()), &written, nullptr) ||
                written != blob.bytes.size()) {
                return false;
            }
        }
        held.push_back(holdFileForReading(path));
        const double check = now();
        if (!held.back() || openFileDigest(held.back().get()) != blob.digest) return false;
        checking += now() - check;
    }
    return true;
}

FloorTimes floorRun(const Paths& paths, const std::vector<Blob>& blobs) {
    FloorTimes times;
    const std::wstring installation = paths.work + L"\\floor\\Kiv 1.0";
    const std::wstring oldInstallation = paths.work + L"\\floor\\old definition\\Kiv 1.0";
    const std::wstring rebuilt = paths.work + L"\\floor\\rebuilt\\";
    const std::wstring workspace = paths.work + L"\\floor\\workspace";
    if (!freshInstallation(paths, installation) || !freshInstallation(paths, oldInstallation) ||
        !flushTree(installation) || !flushTree(oldInstallation) || !removeTree(rebuilt) || !makeFolders(rebuilt) ||
        !removeTree(workspace)) {
        return times;
    }
    const std::vector<Installed> files = installedFiles();
    std::vector<char> buffer(writeChunk);

    const double start = now();
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        std::wstring source = installation + L"\\" + entry.targetName;
        std::wstring patch = paths.patches + L"\\" + entry.patchName;
        std::wstring target = rebuilt + entry.targetName;
        if (!runAndWait(paths.deltaTool, patchCommandLine(source, patch, target))) return times;
    }
    const double decoded = now();

    // Each rebuilt library checked in 1 KiB reads through the handle that it is then written from.
    std::vector<UniqueFile> sources;
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        sources.push_back(openForReading(rebuilt + entry.targetName));
        if (!sources.back() || openFileDigest(sources.back().get()) != entry.expectedDigest) return times;
    }
    const double checked = now();

    // Each new file written beside its target, in the stage's chunks, and flushed to disk.
    for (const FileEntry& entry : UpdateManifest::fileEntries) {
        sources.push_back(openForReading(paths.release11 + L"\\" + entry.subfolder + entry.fileName));
        if (!sources.back()) return times;
    }
    std::vector<UniqueFile> fresh;
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::wstring path = installation + L"\\" + files[n].path() + L".kivnew";
        fresh.emplace_back(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!fresh.back() || !writeInChunks(sources[n].get(), fresh.back().get(), buffer) ||
            !flushFile(fresh.back().get())) {
            return times;
        }
    }
    const double written = now();

    // Outside the floor's time, on the same files: the rest of what the stage does with them.
    std::vector<UniqueFile> kept;
    std::vector<HeldFolder> folders;
    folders.reserve(files.size() + 1);
    double flushesStarted = 0;
    if (!switchIn(installation, fresh, kept, folders, flushesStarted)) return times;
    const double switched = now();
    // A journal of the stage's size: a workspace's path, a line feed and a folder identity.
    if (!journalLife(folders.front(), workspace + L"\\\n" + std::wstring(48, L'0'))) return times;
    const double journaled = now();
    for (const UniqueFile& file : kept) {
        if (!deleteOnClose(file.get())) return times;
    }
    kept.clear();
    fresh.clear();
    const double keptDeleted = now();
    for (const HeldFolder& folder : folders) folder.flush();
    folders.clear();
    const double keptRemoved = now();

    // The old floor's copies, from the same rebuilt libraries, into its own installation.
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::wstring from = n < UpdateManifest::patchEntries.size() ? rebuilt + files[n].name
                                                                          : paths.release11 + L"\\" + files[n].path();
        if (!::CopyFileW(from.c_str(), (oldInstallation + L"\\" + files[n].path()).c_str(), FALSE)) return times;
    }
    const double oldCopied = now();
    sources.clear();

    UniqueFile workspaceFolder;
    std::vector<UniqueFile> heldBlobs;
    const double workspaceStart = now();
    double blobChecks = 0;
    if (!writeWorkspace(workspace, blobs, workspaceFolder, heldBlobs, blobChecks)) return times;
    const double workspaceWritten = now();
    // The rebuilt libraries go with the workspace, as the stage's do with its own.
    std::vector<std::wstring> workspaceFiles;
    for (const PatchEntry& entry : UpdateManifest::patchEntries) workspaceFiles.push_back(rebuilt + entry.targetName);
    for (const Blob& blob : blobs) workspaceFiles.push_back(workspace + L"\\" + blob.name);
    const double workspaceRemoval = now();
    heldBlobs.clear();
    if (!deleteAll({workspaceFiles.begin(), workspaceFiles.begin() + UpdateManifest::patchEntries.size()}))
        return times;
    const double rebuiltRemoved = now();
    if (!deleteAll({workspaceFiles.begin() + UpdateManifest::patchEntries.size(), workspaceFiles.end()})) return times;
    workspaceFolder.reset();
    if (!::RemoveDirectoryW(workspace.c_str())) return times;
    const double workspaceRemoved = now();

    if (holdsRelease11(paths, installation) && holdsRelease11(paths, oldInstallation)) {
        times.total = written - start;
        times.decoding = decoded - start;
        times.digests = checked - decoded;
        times.writes = written - checked;
        times.oldCopies = oldCopied - keptRemoved;
        times.oldTotal = times.decoding + times.oldCopies;
        times.switching = switched - written;
        times.switchFlushes = switched - flushesStarted;
        times.keptFlushes = keptRemoved - keptDeleted;
        times.journal = journaled - switched;
        times.removingKept = keptRemoved - journaled;
        times.workspace = workspaceWritten - workspaceStart;
        times.removingWorkspace = workspaceRemoved - workspaceRemoval;
        times.removingRebuilt = rebuiltRemoved - workspaceRemoval;
        times.blobChecks = blobChecks;
    }
    return times;
}

struct UpdaterTimes {
    // Clicking "Install" until the workspace is gone from the updater's temporary folder and,
    // just after, the journal from the installation folder: the whole install stage, up to the
    // end of its clean-up.
    double installStage = -1;
    double workspaceGone = 0;  // of that, until the workspace was gone
    double click = 0;          // of that, the click until the confirm question was gone
    // Clicking "Install" until the completion notice is on the screen: the stage plus the
    // driver's return and the showing of one prompt.
    double toNotice = 0;
    double wholeRun = 0;  // start to exit
    // The welcome question answered until the confirm question is on the screen: the locate
    // stage (one file digest) and the showing of a prompt, for comparison.
    double nextPrompt = 0;
};

// Told of the names made, removed or renamed directly in one folder, by name: the system says
// which names changed, so nothing in the folder is ever listed, and whatever else lies there
// (a Windows Temp full of other programs' files) costs the watcher nothing.
class NameWatch {
public:
    struct Change {
        DWORD action;  // FILE_ACTION_ADDED, FILE_ACTION_REMOVED, FILE_ACTION_RENAMED_OLD_NAME, ...
        std::wstring name;
    };

    NameWatch(const std::wstring& folder, DWORD changes)
        : folder_(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)),
          done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          changes_(changes) {
        armed_ = folder_ && done_ && arm();
    }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    // The system writes into the buffer until the request ends: it is ended before the buffer goes.
    ~NameWatch() {
        if (!armed_) return;
        ::CancelIo(folder_.get());
        DWORD bytes = 0;
        ::GetOverlappedResult(folder_.get(), &overlapped_, &bytes, TRUE);
    }

    explicit operator bool() const { return armed_; }
    // Signalled when changes are reported; take() them then.
    HANDLE reported() const { return done_.get(); }

    // The changes reported, in their order, and the watch armed again. False when the system
    // dropped changes (more than the buffer holds) or the watch failed: nothing it says then can
    // be trusted.
    bool take(std::vector<Change>& changes) {
        DWORD bytes = 0;
        armed_ = false;
        if (!::GetOverlappedResult(folder_.get(), &overlapped_, &bytes, FALSE) || bytes == 0) return false;
        for (DWORD at = 0;;) {
            const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
            changes.push_back(
                {record->Action, std::wstring(record->FileName, record->FileNameLength / sizeof(wchar_t))});
            if (record->NextEntryOffset == 0) break;
            at += record->NextEntryOffset;
        }
        armed_ = arm();
        return armed_;
    }

private:
    bool arm() {
        ::ResetEvent(done_.get());
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = done_.get();
        return ::ReadDirectoryChangesW(folder_.get(), buffer_, sizeof buffer_, FALSE, changes_, nullptr, &overlapped_,
                                       nullptr) != FALSE;
    }

    UniqueFile folder_;
    UniqueHandle done_;
    DWORD changes_;
    bool armed_ = false;
    OVERLAPPED overlapped_{};
    alignas(DWORD) BYTE buffer_[64 * 1024];
};

// Where the stage makes its workspace for the temporary folder `temp`: there if a private folder
// made there keeps its descriptor, as the stage asks of its own, otherwise (under Wine, which keeps
// no descriptor, always) the Windows folder's Temp.
std::wstring workspaceFolderFor(const std::wstring& temp) {
    UniqueFile probe = createPrivateFolder(temp + L"\\descriptor probe");
    const bool stays = probe && keepsItsDescriptor(probe.get());
    removeHeldFolder(std::move(probe));
    if (stays) return temp;
    std::wstring fallback = fallbackWorkspaceParent();
    if (!fallback.empty()) fallback.pop_back();
    return fallback;
}

// A workspace's name as the stage makes it: a GUID in braces.
bool isWorkspaceName(const std::wstring& name) {
    return name.size() == 38 && name.front() == L'{' && name.back() == L'}';
}

bool isAddition(DWORD action) { return action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME; }
bool isRemoval(DWORD action) { return action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME; }

// The end of the stage's clean-up as the watches report it, each moment taken when the change
// was reported.
struct CleanUp {
    double workspaceGone = 0;  // the workspace removed from the folder it was made in
    double journalGone = 0;    // the committed mark removed from the installation, the journal gone too
};

// Follows the stage from the click until its clean-up is done: the workspace made in the
// folder that `workspaces` watches and removed again, and the committed mark removed from the
// installation that `installation` watches while the plain journal is not there either (the
// stage removes the mark last). Zeros, with the reason said, if the run shows a window or ends
// first, a watch fails, or that does not happen within the time limit.
CleanUp waitForCleanUp(ProgramRun& run, NameWatch& workspaces, NameWatch& installation) {
    CleanUp end;
    std::wstring workspace;
    bool journalThere = false;
    const HANDLE reported[] = {workspaces.reported(), installation.reported()};
    for (const double limit = now() + defaultTimeoutMs / 1e3; now() < limit;) {
        const DWORD signalled = ::WaitForMultipleObjects(2, reported, FALSE, 100);
        if (signalled == WAIT_OBJECT_0 || signalled == WAIT_OBJECT_0 + 1) {
            const double at = now();
            const bool inWorkspaces = signalled == WAIT_OBJECT_0;
            std::vector<NameWatch::Change> changes;
            if (!(inWorkspaces ? workspaces : installation).take(changes)) {
                say(L"bench_install: a watched folder's changes were lost");
                return {};
            }
            for (const NameWatch::Change& change : changes) {
                if (inWorkspaces) {
                    if (workspace.empty() && isAddition(change.action) && isWorkspaceName(change.name)) {
                        workspace = change.name;
                    } else if (!workspace.empty() && change.name == workspace && isRemoval(change.action)) {
                        end.workspaceGone = at;
                    }
                } else if (change.name == updateJournalName) {
                    journalThere = isAddition(change.action);
                } else if (change.name == committedJournalName && isRemoval(change.action) && !journalThere) {
                    end.journalGone = at;
                }
            }
            if (end.workspaceGone != 0 && end.journalGone != 0) return end;
            continue;
        }
        // A tenth of a second without a change: has the run shown something or ended?
        const Event event = run.next(0);
        if (event.kind == Event::Kind::Window) {
            say(L"bench_install: a window came before the clean-up was done: " + describe(event.screen));
            std::wstring error;
            run.answer(event.screen, Answer::Ok, error);
            return {};
        }
        if (event.kind == Event::Kind::Exited) {
            say(L"bench_install: the updater ended before its clean-up was done");
            return {};
        }
    }
    say(workspace.empty()        ? L"bench_install: the workspace was never seen"
        : end.workspaceGone == 0 ? L"bench_install: the workspace was never removed"
                                 : L"bench_install: the committed mark stayed in the installation");
    return {};
}

// One updater run from its own copy beside a fresh installation, which it finds as its module
// folder: no registry value or default folder is needed, so nothing outside WORK is changed. Its
// temporary folder is one of its own; where that cannot keep the workspace private (under Wine,
// always) the workspace goes to the Windows folder's Temp, among whatever else lies there.
UpdaterTimes updaterRun(const Paths& paths) {
    UpdaterTimes times;
    const std::wstring installation = paths.work + L"\\updater\\Kiv 1.0";
    const std::wstring updater = installation + L"\\updater.exe";
    const std::wstring temp = paths.work + L"\\updater\\temp";
    if (!freshInstallation(paths, installation) || !::CopyFileW(paths.updater.c_str(), updater.c_str(), FALSE) ||
        !flushTree(installation) || !removeTree(temp) || !makeFolders(temp)) {
        say(L"bench_install: cannot lay out " + installation);
        return times;
    }

    const std::wstring workspaceFolder = workspaceFolderFor(temp);
    std::wstring error;
    const double started = now();
    StartOptions options;
    options.program = updater;
    options.environment = {{L"TMP", temp}, {L"TEMP", temp}};
    // Windows looked for every millisecond: the notice is seen within a millisecond of being
    // shown. (The stage itself is watched without polling.)
    options.pollMs = 1;
    std::unique_ptr<ProgramRun> run = ProgramRun::start(options, error);
    if (!run) {
        say(L"bench_install: " + error);
        return times;
    }
    double clicked = 0, workspaceGone = 0, cleanedUp = 0, noticed = 0, answered = 0;
    for (;;) {
        const Event event = run->next();
        if (event.kind == Event::Kind::TimedOut) {
            say(L"bench_install: timed out: " + event.detail);
            return times;
        }
        if (event.kind == Event::Kind::Exited) {
            times.wholeRun = now() - started;
            if (event.exitCode != 0 || noticed == 0) {
                say(L"bench_install: the updater ended with " + std::to_wstring(LONG(event.exitCode)) +
                    (noticed == 0 ? L" before its completion notice" : L""));
                return times;
            }
            break;
        }
        const Screen& screen = event.screen;
        if (!screen.isPrompt()) {
            say(L"bench_install: unexpected window: " + describe(screen));
            run->answer(screen, Answer::Ok, error);
            return times;
        }
        if (clicked == 0 && screen.ok.caption == L"Install") {
            // Told by the system of each name made or removed where the workspace goes and in
            // the installation, so that nothing is polled while the stage works: polling would
            // compete with it for Wine's server (every millisecond, that costs each decode
            // about 7 ms).
            NameWatch workspaces(workspaceFolder, FILE_NOTIFY_CHANGE_DIR_NAME);
            NameWatch journal(installation, FILE_NOTIFY_CHANGE_FILE_NAME);
            if (!workspaces || !journal) {
                say(L"bench_install: cannot watch " + (workspaces ? installation : workspaceFolder));
                return times;
            }
            // The question takes no click within the double-click time of its showing: the clock
            // starts at the click itself, not at the wait for it.
            ProgramRun::waitUntilItTakesInput(screen);
            clicked = now();
            if (answered != 0) times.nextPrompt = clicked - answered;
            if (!run->answer(screen, Answer::Ok, error)) break;
            times.click = now() - clicked;
            const CleanUp end = waitForCleanUp(*run, workspaces, journal);
            if (end.journalGone == 0) return times;
            workspaceGone = end.workspaceGone;
            cleanedUp = std::max(end.workspaceGone, end.journalGone);
            const Event shown = run->next();
            noticed = now();
            if (shown.kind != Event::Kind::Window || !shown.screen.isPrompt() || shown.screen.text != completedText) {
                say(L"bench_install: expected the completion notice, got " +
                    (shown.kind == Event::Kind::Window ? describe(shown.screen) : std::wstring(L"none")));
                if (shown.kind == Event::Kind::Window) run->answer(shown.screen, Answer::Ok, error);
                return times;
            }
            if (!run->answer(shown.screen, Answer::Cancel, error)) break;
            continue;
        }
        // The welcome question: answered as a person who wants the update.
        if (!run->answer(screen, Answer::Ok, error)) break;
        answered = now();
    }
    if (!error.empty() || noticed == 0) {
        say(L"bench_install: " + (error.empty() ? std::wstring(L"no completion notice") : error));
        return times;
    }
    times.toNotice = noticed - clicked;
    times.workspaceGone = workspaceGone - clicked;
    if (holdsRelease11(paths, installation)) times.installStage = cleanedUp - clicked;
    return times;
}

std::wstring windowsPath(const wchar_t* argument) {
    std::wstring path = argument;
    if (!path.empty() && path.front() == L'/') path = toWinePath(narrow(path));
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

// The figures of every round, by the key under which they are written.
using Series = std::map<std::string, std::vector<double>>;

bool writeSeries(const std::wstring& path, const Series& series) {
    std::FILE* out = _wfopen(path.c_str(), L"w");
    if (out == nullptr) return false;
    std::fprintf(out, "{");
    const char* separator = "\n";
    for (const auto& [key, values] : series) {
        std::fprintf(out, "%s \"%s\": [", separator, key.c_str());
        for (std::size_t n = 0; n < values.size(); ++n) std::fprintf(out, "%s%.4f", n ? ", " : "", values[n]);
        std::fprintf(out, "]");
        separator = ",\n";
    }
    std::fprintf(out, "\n}\n");
    return std::fclose(out) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 9) {
        std::fprintf(
            stderr,
            "usage: bench_install UPDATER DELTA_TOOL PATCH_FOLDER RELEASE_10 RELEASE_11 WORK ROUNDS OUT.json\n");
        return 2;
    }
    const Paths paths{windowsPath(argv[1]), windowsPath(argv[2]), windowsPath(argv[3]),
                      windowsPath(argv[4]), windowsPath(argv[5]), windowsPath(argv[6])};
    const int rounds = _wtoi(argv[7]);
    if (rounds < 1 || !makeFolders(paths.work)) return 2;

    const std::vector<Blob> blobs = readBlobs(paths);
    if (blobs.empty()) {
        say(L"bench_install: cannot read the tool, the patches or the page files");
        return 1;
    }
    // One untimed run of each, so that neither is timed bringing files into the cache.
    if (floorRun(paths, blobs).total < 0 || updaterRun(paths).installStage < 0) return 1;

    Series series;
    for (int round = 0; round < rounds; ++round) {
        FloorTimes floor;
        UpdaterTimes updater;
        if (round % 2 == 0) {
            floor = floorRun(paths, blobs);
            updater = updaterRun(paths);
        } else {
            updater = updaterRun(paths);
            floor = floorRun(paths, blobs);
        }
        if (floor.total < 0 || updater.installStage < 0) return 1;
        series["floor_seconds"].push_back(floor.total);
        series["floor_decoding_seconds"].push_back(floor.decoding);
        series["floor_digests_seconds"].push_back(floor.digests);
        series["floor_writes_seconds"].push_back(floor.writes);
        series["old_floor_seconds"].push_back(floor.oldTotal);
        series["old_floor_copies_seconds"].push_back(floor.oldCopies);
        series["extra_switching_seconds"].push_back(floor.switching);
        series["extra_journal_seconds"].push_back(floor.journal);
        series["extra_removing_kept_seconds"].push_back(floor.removingKept);
        series["extra_switch_flushes_seconds"].push_back(floor.switchFlushes);
        series["extra_kept_flushes_seconds"].push_back(floor.keptFlushes);
        series["extra_blob_checks_seconds"].push_back(floor.blobChecks);
        series["extra_removing_rebuilt_seconds"].push_back(floor.removingRebuilt);
        series["extra_workspace_seconds"].push_back(floor.workspace);
        series["extra_removing_workspace_seconds"].push_back(floor.removingWorkspace);
        series["install_stage_seconds"].push_back(updater.installStage);
        series["workspace_gone_seconds"].push_back(updater.workspaceGone);
        series["click_seconds"].push_back(updater.click);
        series["to_notice_seconds"].push_back(updater.toNotice);
        series["to_notice_ratio"].push_back(updater.toNotice / floor.total);
        series["welcome_to_confirm_seconds"].push_back(updater.nextPrompt);
        series["whole_run_seconds"].push_back(updater.wholeRun);
        series["ratio"].push_back(updater.installStage / floor.total);
        series["old_ratio"].push_back(updater.installStage / floor.oldTotal);
    }
    removeTree(paths.work);

    std::printf("install stage %.0f ms, floor %.0f ms, ratio %.3f; old floor %.0f ms, ratio %.3f\n",
                median(series["install_stage_seconds"]) * 1e3, median(series["floor_seconds"]) * 1e3,
                median(series["ratio"]), median(series["old_floor_seconds"]) * 1e3, median(series["old_ratio"]));
    return writeSeries(windowsPath(argv[8]), series) ? 0 : 1;
}
