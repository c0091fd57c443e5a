// bench_install: the install stage against its floor, in turns whose order alternates each round.
//
// The install stage is a whole run of the real updater, answered through its windows: the time
// from clicking "Install" until its clean-up is done, seen from outside as the moment the
// workspace is gone from the updater's own temporary folder. Nothing is subtracted: the click's
// handling and the closing of the confirm question count. The time until the completion notice
// is on the screen, which adds the showing of one prompt, is recorded beside it.
// The floor is the least that any install stage must do: the same delta tool decoding both
// patches, started the same way, then copying the two rebuilt libraries and the five page files
// into an installation. Both start from a fresh copy of the 1.0 tree, and both results are
// checked against the 1.1 tree, so neither is timed doing less than the update.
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
#include "payload/patch_runner.h"
#include "tests/driver/driver.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/wine_path.h"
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

void say(const std::wstring& text) {
    std::fputs((narrow(text) + "\n").c_str(), stderr);
}

bool readWhole(const std::wstring& path, std::string& bytes) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return false;
    bytes.resize(std::size_t(size.QuadPart));
    DWORD got = 0;
    return bytes.empty() || (::ReadFile(file.get(), &bytes[0], DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
}

// The installation holds release 1.1's libraries and page files, byte for byte.
bool holdsRelease11(const Paths& paths, const std::wstring& installation) {
    std::vector<std::wstring> names;
    for (const PatchEntry& entry : UpdateManifest::patchEntries) names.push_back(entry.targetName);
    for (const FileEntry& entry : UpdateManifest::fileEntries) names.push_back(std::wstring(entry.subfolder) + entry.fileName);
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

bool freshInstallation(const Paths& paths, const std::wstring& installation) {
    return removeTree(installation) && copyTree(paths.release10, installation);
}

struct FloorTimes {
    double total = -1;  // negative when the floor did not give the 1.1 files
    double decoding = 0;
    // Work that the install stage adds, each part done and timed here on the same files but
    // kept out of the floor's own time:
    double digests = 0;          // both rebuilt libraries checked by their digests
    double removingRebuilt = 0;  // both rebuilt libraries deleted again
    double keeping = 0;          // a copy kept of each of the seven files that are replaced
    double removingKept = 0;     // those copies deleted again
};

// Deletes each file; the time it took, or a negative time if one could not be deleted.
double timedDeletes(const std::vector<std::wstring>& files) {
    const double start = now();
    for (const std::wstring& file : files) {
        if (!::DeleteFileW(file.c_str())) return -1;
    }
    return now() - start;
}

FloorTimes floorRun(const Paths& paths) {
    FloorTimes times;
    const std::wstring installation = paths.work + L"\\floor\\Kiv 1.0";
    const std::wstring rebuilt = paths.work + L"\\floor\\rebuilt\\";
    const std::wstring kept = paths.work + L"\\floor\\kept\\";
    if (!freshInstallation(paths, installation) || !removeTree(rebuilt) || !makeFolders(rebuilt) ||
        !removeTree(kept) || !makeFolders(kept)) {
        return times;
    }
    std::vector<std::wstring> rebuiltFiles, keptFiles;

    const double start = now();
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        std::wstring source = installation + L"\\" + entry.targetName;
        std::wstring patch = paths.patches + L"\\" + entry.patchName;
        std::wstring target = rebuilt + entry.targetName;
        if (!runAndWait(paths.deltaTool, patchCommandLine(source, patch, target))) return times;
    }
    const double decoded = now();

    // Outside the floor's time: the checks and the kept copies, while the installation still
    // holds the 1.0 files.
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        rebuiltFiles.push_back(rebuilt + entry.targetName);
        if (fileDigest(rebuiltFiles.back()) != entry.expectedDigest) return times;
    }
    const double checked = now();
    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        keptFiles.push_back(kept + entry.targetName);
        if (!::CopyFileW((installation + L"\\" + entry.targetName).c_str(), keptFiles.back().c_str(), TRUE)) {
            return times;
        }
    }
    for (const FileEntry& entry : UpdateManifest::fileEntries) {
        keptFiles.push_back(kept + entry.fileName);
        const std::wstring name = std::wstring(entry.subfolder) + entry.fileName;
        if (!::CopyFileW((installation + L"\\" + name).c_str(), keptFiles.back().c_str(), TRUE)) return times;
    }
    const double copiesStart = now();

    for (const PatchEntry& entry : UpdateManifest::patchEntries) {
        const std::wstring to = installation + L"\\" + entry.targetName;
        if (!::CopyFileW((rebuilt + entry.targetName).c_str(), to.c_str(), FALSE)) return times;
    }
    for (const FileEntry& entry : UpdateManifest::fileEntries) {
        const std::wstring name = std::wstring(entry.subfolder) + entry.fileName;
        if (!::CopyFileW((paths.release11 + L"\\" + name).c_str(), (installation + L"\\" + name).c_str(), FALSE)) return times;
    }
    const double end = now();

    times.removingRebuilt = timedDeletes(rebuiltFiles);
    times.removingKept = timedDeletes(keptFiles);
    if (times.removingRebuilt >= 0 && times.removingKept >= 0 && holdsRelease11(paths, installation)) {
        times.total = (decoded - start) + (end - copiesStart);
        times.decoding = decoded - start;
        times.digests = checked - decoded;
        times.keeping = copiesStart - checked;
    }
    return times;
}

struct UpdaterTimes {
    // Clicking "Install" until the workspace is gone from the updater's temporary folder: the
    // whole install stage, up to the end of its clean-up.
    double installStage = -1;
    double click = 0;   // of that, the click until the confirm question was gone
    // Clicking "Install" until the completion notice is on the screen: the stage plus the
    // driver's return and the showing of one prompt.
    double toNotice = 0;
    double wholeRun = 0;  // start to exit
    // The welcome question answered until the confirm question is on the screen: the locate
    // stage (one file digest) and the showing of a prompt, for comparison.
    double nextPrompt = 0;
};

// Told of each folder made or removed directly in one folder.
class FolderWatch {
public:
    explicit FolderWatch(const std::wstring& folder)
        : notification_(::FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME)) {}

    explicit operator bool() const { return bool(notification_); }
    // Waits for the next change; false when none came within the time.
    bool waitForChange(DWORD timeoutMs) const {
        if (::WaitForSingleObject(notification_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
        ::FindNextChangeNotification(notification_.get());
        return true;
    }

private:
    UniqueChangeNotification notification_;
};

// The moment the workspace, once made in `temp`, is gone again; 0 (with the reason said) if the
// run ends or shows a window first, or nothing happens within the time limit.
double waitForWorkspaceGone(ProgramRun& run, const FolderWatch& watch, const std::wstring& temp) {
    bool workspaceSeen = false;
    for (const double limit = now() + defaultTimeoutMs / 1e3; now() < limit;) {
        if (watch.waitForChange(100)) {
            const double at = now();
            if (!folderIsEmpty(temp)) {
                workspaceSeen = true;
            } else if (workspaceSeen) {
                return at;
            }
            continue;
        }
        // A tenth of a second without a change: has the run shown something or ended?
        const Event event = run.next(0);
        if (event.kind == Event::Kind::Window) {
            say(L"bench_install: a window came before the workspace was gone: " + describe(event.screen));
            std::wstring error;
            run.answer(event.screen, Answer::Ok, error);
            return 0;
        }
        if (event.kind == Event::Kind::Exited) {
            say(L"bench_install: the updater ended before its workspace was gone");
            return 0;
        }
    }
    say(L"bench_install: the workspace was never seen, or never removed");
    return 0;
}

// One updater run from its own copy beside a fresh installation, which it finds as its module
// folder: no registry value or default folder is needed, so nothing outside WORK is changed. Its
// temporary folder is one of its own, which holds nothing but the workspace while it works.
UpdaterTimes updaterRun(const Paths& paths) {
    UpdaterTimes times;
    const std::wstring installation = paths.work + L"\\updater\\Kiv 1.0";
    const std::wstring updater = installation + L"\\updater.exe";
    const std::wstring temp = paths.work + L"\\updater\\temp";
    if (!freshInstallation(paths, installation) || !::CopyFileW(paths.updater.c_str(), updater.c_str(), FALSE) ||
        !removeTree(temp) || !makeFolders(temp)) {
        say(L"bench_install: cannot lay out " + installation);
        return times;
    }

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
    double clicked = 0, cleanedUp = 0, noticed = 0, answered = 0;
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
            // Told by the system of each folder made or removed in the temporary folder, so
            // that nothing is polled while the stage works: polling would compete with it for
            // Wine's server (every millisecond, that costs each decode about 7 ms).
            const FolderWatch watch(temp);
            if (!watch) {
                say(L"bench_install: cannot watch " + temp);
                return times;
            }
            clicked = now();
            if (answered != 0) times.nextPrompt = clicked - answered;
            if (!run->answer(screen, Answer::Ok, error)) break;
            times.click = now() - clicked;
            cleanedUp = waitForWorkspaceGone(*run, watch, temp);
            if (cleanedUp == 0) return times;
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
        std::fprintf(stderr, "usage: bench_install UPDATER DELTA_TOOL PATCH_FOLDER RELEASE_10 RELEASE_11 WORK ROUNDS OUT.json\n");
        return 2;
    }
    const Paths paths{windowsPath(argv[1]), windowsPath(argv[2]), windowsPath(argv[3]),
                      windowsPath(argv[4]), windowsPath(argv[5]), windowsPath(argv[6])};
    const int rounds = _wtoi(argv[7]);
    if (rounds < 1 || !makeFolders(paths.work)) return 2;

    // One untimed run of each, so that neither is timed bringing files into the cache.
    if (floorRun(paths).total < 0 || updaterRun(paths).installStage < 0) return 1;

    Series series;
    for (int round = 0; round < rounds; ++round) {
        FloorTimes floor;
        UpdaterTimes updater;
        if (round % 2 == 0) {
            floor = floorRun(paths);
            updater = updaterRun(paths);
        } else {
            updater = updaterRun(paths);
            floor = floorRun(paths);
        }
        if (floor.total < 0 || updater.installStage < 0) return 1;
        series["floor_seconds"].push_back(floor.total);
        series["floor_decoding_seconds"].push_back(floor.decoding);
        series["extra_digests_seconds"].push_back(floor.digests);
        series["extra_removing_rebuilt_seconds"].push_back(floor.removingRebuilt);
        series["extra_keeping_seconds"].push_back(floor.keeping);
        series["extra_removing_kept_seconds"].push_back(floor.removingKept);
        series["install_stage_seconds"].push_back(updater.installStage);
        series["click_seconds"].push_back(updater.click);
        series["to_notice_seconds"].push_back(updater.toNotice);
        series["to_notice_ratio"].push_back(updater.toNotice / floor.total);
        series["welcome_to_confirm_seconds"].push_back(updater.nextPrompt);
        series["whole_run_seconds"].push_back(updater.wholeRun);
        series["ratio"].push_back(updater.installStage / floor.total);
    }
    removeTree(paths.work);

    std::printf("install stage %.0f ms, floor %.0f ms, ratio %.3f\n", median(series["install_stage_seconds"]) * 1e3,
                median(series["floor_seconds"]) * 1e3, median(series["ratio"]));
    return writeSeries(windowsPath(argv[8]), series) ? 0 : 1;
}
