// The install stage seen from outside: the real updater.exe updates a fresh copy of release 1.0
// under Wine, or meets a failure that a user can meet, and afterwards the installation folder is
// compared byte for byte with release 1.0 or 1.1 and the temporary folder is searched for what
// the run left there. Each row of the table is one installation and one or two runs. The
// variables that name the builds and folders are listed in install_runs.h.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "payload_table.h"
#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_link.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/driver/wine_path.h"
#include "tests/e2e/install_runs.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

// The error boxes of the install stage.
const std::wstring toolNotWritten = L"Unable to write xdelta to file";
const std::wstring patchNotWritten = L"Unable to extract diff files";
const std::wstring digestMismatch = L"Error applying diffs - md5 mismatch";
const std::wstring pageNotWritten = L"Unable to extract files";
const std::wstring copyFailed = L"Unable to copy files, please make sure Kiv is not running.";
// Added below the cause after a copy failure whose undo could not put `file` back now, for
// `reason`: the next run of the updater does.
std::wstring notYetRestored(const std::wstring& file, const std::wstring& reason) {
    return L"\n\nNot yet put back:\n" + file + L"\n" + reason +
           L"\nThe installation will be restored the next time this updater is run.";
}

// Where the file that a failure names lies: the installation, or the workspace.
const std::wstring installationPlaceholder = L"<installation>";
std::wstring installed(const std::wstring& name) { return installationPlaceholder + L"\\" + name; }
std::wstring inWorkspace(const std::wstring& name) { return workspacePlaceholder + L"\\" + name; }

// The reasons that the boxes give.
const std::wstring diskFull = systemText(ERROR_DISK_FULL);
const std::wstring inUse = systemText(ERROR_SHARING_VIOLATION);
const std::wstring pathNotFound = systemText(ERROR_PATH_NOT_FOUND);
const std::wstring nothingRebuilt = L"No library could be rebuilt from it.";
// Stands for the reason of a box that says a volume lacks room, which the test works out.
const std::wstring noRoomReason = L"<no room>";

// Blanks in every folder name on the way, as a real installation and profile have them.
std::wstring installationFolder(const std::wstring& name = L"Kiv 1.0") {
    return environment().work + L"\\Program Files\\" + name;
}

// ---------------------------------------------------------------------------------------------
// What the installation holds before the run, where the temporary folder is, what stands in the
// update's way, and what the workspace must hold afterwards.

enum class Start {
    Release10,
    TuvoLibOf11,      // release 1.0 with TuvoLib.dll of release 1.1
    MainLibraryOf11,  // release 1.0 with kiv_lib.dll of release 1.1
    TuvoLibChanged,   // release 1.0 with TuvoLib.dll changed throughout
    WithoutUiFolder,  // release 1.0 without its "ui\" subfolder
    WithoutInfoPage,  // release 1.0 without "ui\Info.htm", which the update adds
    ReadOnlyFiles,    // release 1.0 with read-only, hidden and system files among the targets
};

enum class Temp {
    Folder,       // an empty folder
    Missing,      // a name that nothing has
    File,         // a file, not a folder
    Quoted,       // an empty folder's path in quotes, which GetTempPathW takes for a name in the current folder
    OnAShare,     // an empty folder on a share (see leadShareToFolder)
    SmallVolume,  // the root of a small volume (see small_volumes.sh)
    TooLong,      // a path too long for the system to offer as the temporary folder
};

// The temporary folders in which a workspace may lie; every other is not used at all.
bool servesAsTemp(Temp temp) { return temp == Temp::Folder || temp == Temp::SmallVolume; }

enum class Obstacle {
    None,
    HeldForReading,  // a file of the installation held open by this process with read sharing only
    HeldAlone,       // a file of the installation held open by this process without any sharing
    ProductRunning,  // Kiv.exe started from the installation, its two libraries loaded
};

struct Scenario {
    std::string name;
    Start start = Start::Release10;
    bool damagedPatch = false;  // run the build whose first patch decodes to a wrong library
    bool brokenTool = false;    // run the build whose delta tool is no program
    // For the build that fails install steps: which (its KIV_TEST_STEPS), and the file that its
    // undo could not put back, left for the next run (none: everything is put back).
    std::wstring refusedSteps;
    std::wstring notPutBack;
    bool fromInstallation = false;  // a copy of the updater in the installation folder
    Temp temp = Temp::Folder;
    std::wstring volume;  // for Temp::SmallVolume
    Obstacle obstacle = Obstacle::None;
    std::wstring heldFile;                   // for the held obstacles, relative to the installation
    std::wstring failure;                    // empty: the update completes; otherwise the box's first line
    std::wstring causeFile;                  // the file the box names (see installed(), inWorkspace())
    std::wstring reason;                     // and the reason it gives
    std::wstring after;                      // what the box says below them
    bool rerunUpdates = false;               // with the obstacle gone, a second run completes the update
    std::wstring installName = L"Kiv 1.0";   // the installation's folder, in work\Program Files
    std::wstring tempName = L"Temp folder";  // for Temp::Folder: the folder in work
    std::vector<std::pair<std::wstring, std::wstring>> variables;  // more of the updater's environment

    explicit Scenario(std::string scenarioName) : name(std::move(scenarioName)) {}
    Scenario& installedIn(const std::wstring& folder) {
        installName = folder;
        return *this;
    }
    Scenario& withTempNamed(const std::wstring& folder) {
        tempName = folder;
        return *this;
    }
    Scenario& withVariable(const std::wstring& name, const std::wstring& value) {
        variables.emplace_back(name, value);
        return *this;
    }
    Scenario& startingFrom(Start value) {
        start = value;
        return *this;
    }
    Scenario& withDamagedPatch() {
        damagedPatch = true;
        return *this;
    }
    Scenario& withBrokenTool() {
        brokenTool = true;
        return *this;
    }
    Scenario& refusing(const std::wstring& steps, const std::wstring& file) {
        refusedSteps = steps;
        notPutBack = file;
        variables.emplace_back(L"KIV_TEST_STEPS", steps);
        return *this;
    }
    Scenario& inInstallation() {
        fromInstallation = true;
        return *this;
    }
    Scenario& withTemp(Temp value) {
        temp = value;
        return *this;
    }
    Scenario& onVolume(const std::wstring& name) {
        temp = Temp::SmallVolume;
        volume = name;
        return *this;
    }
    Scenario& holding(Obstacle kind, const std::wstring& file) {
        obstacle = kind;
        heldFile = file;
        return *this;
    }
    Scenario& withProductRunning() {
        obstacle = Obstacle::ProductRunning;
        return *this;
    }
    Scenario& fails(const std::wstring& message) {
        failure = message;
        return *this;
    }
    Scenario& because(const std::wstring& file, const std::wstring& why, const std::wstring& then = L"") {
        causeFile = file;
        reason = why;
        after = then;
        return *this;
    }
    // The workspace could not be made: the box names its path, then the reason.
    Scenario& cannotCreateWorkspace(const std::wstring& why) {
        return fails(createFailed + workspacePlaceholder).because(L"", why);
    }
    bool workspaceNotCreated() const { return failure.rfind(createFailed, 0) == 0; }
    Scenario& thenUpdates() {
        rerunUpdates = true;
        return *this;
    }
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) { return out << scenario.name; }

std::wstring tempPathFor(const Scenario& scenario) {
    switch (scenario.temp) {
        case Temp::Folder: return environment().work + L"\\" + scenario.tempName;
        case Temp::Missing: return environment().work + L"\\No such folder";
        case Temp::File: return environment().work + L"\\Temp file";
        case Temp::Quoted: return L"\"" + environment().work + L"\\Temp folder\"";
        case Temp::OnAShare: return L"\\\\kivhost\\kivshare\\Temp";
        case Temp::SmallVolume: return environment().volumes + L"\\" + scenario.volume;
        case Temp::TooLong: return environment().work + L"\\" + std::wstring(280, L't');
    }
    return {};
}

// The folder on this machine that the test looks in for what a run left in its temporary
// folder: the quoted folder without its quotes, and the folder that the share leads to.
std::wstring seenTempFor(const Scenario& scenario) {
    switch (scenario.temp) {
        case Temp::Quoted: return environment().work + L"\\Temp folder";
        case Temp::OnAShare: return environment().work + L"\\Share\\Temp";
        default: return tempPathFor(scenario);
    }
}

// Under Wine a share's path \\HOST\SHARE\... leads to the folder that the prefix's
// dosdevices\unc\HOST\SHARE names (Windows would ask the server). The test makes that name a
// link to a folder of its own, so that whatever a run makes on the "share" is seen there; what
// a run merely opened or read there leaves nothing to see.
std::wstring shareLink() {
    const std::wstring prefix = winePathFromEnvironment("WINEPREFIX");
    return prefix.empty() ? std::wstring() : prefix + L"\\dosdevices\\unc\\kivhost\\kivshare";
}

// \\kivhost\kivshare\ leads to `folder`, as seen through the share itself.
bool leadShareToFolder(const std::wstring& folder) {
    const std::wstring link = shareLink();
    return !link.empty() && makeFolders(link.substr(0, link.find_last_of(L'\\'))) &&
           writeFile(folder + L"\\share sign", "") && pointLink(link, folder, L"share sign") &&
           ::GetFileAttributesW(L"\\\\kivhost\\kivshare\\share sign") != INVALID_FILE_ATTRIBUTES;
}

void removeShare() {
    const std::wstring link = shareLink();
    if (link.empty()) return;
    EXPECT_TRUE(removeLink(link));
    // The host's folder, and dosdevices\unc where nothing else is in it.
    const std::wstring host = link.substr(0, link.find_last_of(L'\\'));
    ::RemoveDirectoryW(host.c_str());
    ::RemoveDirectoryW(host.substr(0, host.find_last_of(L'\\')).c_str());
}

// A folder's last write time, which the file system sets whenever a name is made or removed in
// it. The test sets it to a time long past first, so that a folder made and removed again during
// a run is seen, however coarse the file system's clock.
constexpr ULONGLONG longAgo = 126227808000000000ull;  // 2001-01-01, in 100 ns units since 1601

bool setLastWriteTime(const std::wstring& folder, ULONGLONG time) {
    const UniqueFile handle(::CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    return handle && ::SetFileTime(handle.get(), nullptr, nullptr, &written);
}

ULONGLONG lastWriteTime(const std::wstring& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

bool prepareInstallation(const std::wstring& folder, Start start) {
    const Environment& paths = environment();
    if (!copyTree(paths.release10, folder)) return false;
    switch (start) {
        case Start::Release10: return true;
        case Start::TuvoLibOf11:
            return ::CopyFileW((paths.release11 + L"\\TuvoLib.dll").c_str(), (folder + L"\\TuvoLib.dll").c_str(),
                               FALSE) != 0;
        case Start::MainLibraryOf11:
            return ::CopyFileW((paths.release11 + L"\\kiv_lib.dll").c_str(), (folder + L"\\kiv_lib.dll").c_str(),
                               FALSE) != 0;
        case Start::TuvoLibChanged: {
            // One byte in every 4 KiB. A patch reads only what its copies take from the
            // installed file, which in a real release's patch is not every part of it: a single
            // changed byte that no copy reads would give release 1.1 all the same.
            std::string bytes = readFile(folder + L"\\TuvoLib.dll");
            if (bytes.size() < 5000) return false;
            for (size_t at = 2048; at < bytes.size(); at += 4096) bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
            return writeFile(folder + L"\\TuvoLib.dll", bytes);
        }
        case Start::WithoutUiFolder: return removeTree(folder + L"\\ui");
        case Start::WithoutInfoPage: return ::DeleteFileW((folder + L"\\ui\\Info.htm").c_str()) != 0;
        case Start::ReadOnlyFiles:
            return ::SetFileAttributesW((folder + L"\\kiv_lib.dll").c_str(), FILE_ATTRIBUTE_READONLY) &&
                   ::SetFileAttributesW((folder + L"\\TuvoLib.dll").c_str(),
                                        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) &&
                   ::SetFileAttributesW((folder + L"\\ui\\Terms.htm").c_str(),
                                        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    }
    return false;
}

// The attributes that the user sees of every file of `tree`, a tree read from `folder`.
std::map<std::wstring, DWORD> attributesIn(const std::wstring& folder, const TreeContents& tree) {
    std::map<std::wstring, DWORD> attributes;
    for (const auto& entry : tree) {
        attributes[entry.first] = ::GetFileAttributesW((folder + L"\\" + entry.first).c_str()) &
                                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
    return attributes;
}

// Removes everything in a folder but the folder itself, which may be a mount point.
void emptyFolder(const std::wstring& folder) {
    for (const auto& [path, bytes] : readTree(folder)) {
        if (path.find(L'\\') == path.size() - 1) {
            removeTree(folder + L"\\" + path);
        } else if (path.find(L'\\') == std::wstring::npos) {
            ::DeleteFileW((folder + L"\\" + path).c_str());
        }
    }
}

// The small volumes are real only where the fixture could mount them (as root); elsewhere the
// folder lies on the build's own file system and has gigabytes free.
bool isSmallVolume(const std::wstring& folder) {
    ULARGE_INTEGER available{}, total{}, free{};
    return ::GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, &total, &free) &&
           total.QuadPart < 64ull * 1024 * 1024;
}

// Under Wine every workspace lies in the Windows folder's Temp (see workspaceParent). For a row
// whose temporary folder is a small volume, that folder is made to lead to the same volume, by a
// link in its place for the row's length, so that the workspace runs out of room at the row's
// step as it would in the temporary folder: the step's failure is still shown, in the workspace
// where Wine has the updater make it.
const std::wstring windowsTempSign = L"the Windows folder's Temp leads here";

std::wstring windowsTempKept() { return windowsTemp() + L" kept by the install tests"; }

// The Windows folder's Temp is kept aside and a link in its place leads to `folder`, in which
// `sign` is a name (see pointLink); restoreWindowsTemp puts it back.
bool leadWindowsTempThrough(const std::wstring& folder, const std::wstring& sign) {
    return ::MoveFileW(windowsTemp().c_str(), windowsTempKept().c_str()) && pointLink(windowsTemp(), folder, sign);
}

bool leadWindowsTempTo(const std::wstring& volume) {
    return ::CreateDirectoryW((volume + L"\\" + windowsTempSign).c_str(), nullptr) &&
           leadWindowsTempThrough(volume, windowsTempSign);
}

void restoreWindowsTemp() {
    if (!folderExists(windowsTempKept())) return;
    EXPECT_TRUE(removeLink(windowsTemp()));
    EXPECT_TRUE(::MoveFileW(windowsTempKept().c_str(), windowsTemp().c_str())) << show(windowsTemp());
}

// What the Windows folder's Temp held before the first row; a workspace that a failed row left
// there is removed after it, so that each row finds only its own.
const std::vector<std::wstring>& windowsTempAtStart() {
    static const std::vector<std::wstring> names = topLevelNames(windowsTemp());
    return names;
}

void removeWorkspacesLeftInWindowsTemp() {
    const std::vector<std::wstring>& before = windowsTempAtStart();
    for (const std::wstring& name : topLevelNames(windowsTemp())) {
        if (std::find(before.begin(), before.end(), name) == before.end() && name.back() == L'\\') {
            EXPECT_TRUE(removeTree(windowsTemp() + L"\\" + name));
        }
    }
}

// The room on a folder's volume as the updater reads it: the volume's root, the bytes free and
// its cluster.
struct Room {
    std::wstring root;
    ULONGLONG free = 0;
    ULONGLONG cluster = 0;
};

Room roomOf(const std::wstring& folder) {
    Room room;
    std::wstring root(folder.size() + 4, L'\0');
    ULARGE_INTEGER available{}, total{};
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    const std::wstring path = folder + L"\\";
    if (::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        ::GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr) &&
        ::GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &clusters)) {
        room.root = root.c_str();
        room.free = available.QuadPart;
        room.cluster = static_cast<ULONGLONG>(sectors) * bytes;
    }
    return room;
}

ULONGLONG inClusters(ULONGLONG bytes, ULONGLONG cluster) { return (bytes + cluster - 1) / cluster * cluster; }

struct BlobSum {
    ULONGLONG cluster;
    ULONGLONG total;
};

BOOL CALLBACK addBlob(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    BlobSum& sum = *reinterpret_cast<BlobSum*>(context);
    sum.total += inClusters(::SizeofResource(module, ::FindResourceW(module, name, type)), sum.cluster);
    return TRUE;
}

// What the run writes into its workspace, in whole clusters: the payload that `updater` carries
// (read from its resources) and the two libraries of release 1.1 that it rebuilds.
ULONGLONG workspaceNeeds(const std::wstring& updater, ULONGLONG cluster) {
    ULONGLONG total = 0;
    for (const wchar_t* library : {L"kiv_lib.dll", L"TuvoLib.dll"}) {
        total += inClusters(readFile(environment().release11 + L"\\" + library).size(), cluster);
    }
    const HMODULE image = ::LoadLibraryExW(updater.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return 0;
    BlobSum sum{cluster, total};
    ::EnumResourceNamesW(image, L"FILEDATA", addBlob, reinterpret_cast<LONG_PTR>(&sum));
    ::FreeLibrary(image);
    return sum.total;
}

// Megabytes to one decimal, rounded up for what is needed and down for what is free.
std::wstring megabytesText(ULONGLONG bytes, bool up) {
    const ULONGLONG tenths = (bytes * 10 + (up ? (1u << 20) - 1 : 0)) >> 20;
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

std::wstring noRoomText(const Room& room, ULONGLONG needed) {
    return L"There is not enough room on " + room.root + L": the update needs " + megabytesText(needed, true) +
           L" MB there, and " + megabytesText(room.free, false) + L" MB are free.";
}

std::wstring programFor(const Scenario& scenario) {
    const Environment& paths = environment();
    return scenario.damagedPatch            ? paths.damagedUpdater
           : scenario.brokenTool            ? paths.brokenToolUpdater
           : !scenario.refusedSteps.empty() ? paths.stepsUpdater
                                            : paths.updater;
}

class InstallStage : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        // The machine's pending renames are cleared for the test and put back after it.
        renamesFound_ = savePendingRenames();
        ASSERT_TRUE(renamesFound_) << "the pending renames cannot be read";
        // What the scenario uses must be given; a run of some scenarios against other release
        // files gives only those.
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty() || programFor(GetParam()).empty()) << "KIV_E2E_*UPDATER is not set";
        ASSERT_FALSE(paths.release10.empty() || paths.release11.empty()) << "KIV_E2E_RELEASE_1x are not set";
        ASSERT_FALSE(paths.work.empty()) << "KIV_E2E_WORK is not set";
        ASSERT_FALSE(GetParam().temp == Temp::SmallVolume && paths.volumes.empty()) << "KIV_E2E_VOLUMES is not set";
        cleanUp();
        ASSERT_TRUE(makeFolders(paths.work)) << show(paths.work);
    }

    void TearDown() override {
        product_.reset();
        cleanUp();
        if (renamesFound_) {
            EXPECT_TRUE(restorePendingRenames(*renamesFound_));
        }
    }

    void cleanUp() {
        if (GetParam().temp == Temp::OnAShare && onWine()) removeShare();
        restoreWindowsTemp();
        removeWorkspacesLeftInWindowsTemp();
        EXPECT_TRUE(deleteInstallKey());
        EXPECT_TRUE(removeTree(defaultInstallFolder));
        EXPECT_TRUE(removeTree(environment().work));
        if (GetParam().temp == Temp::SmallVolume) emptyFolder(tempPathFor(GetParam()));
        // Wine carries out pending renames whenever its server starts again: none of the test's
        // may be left.
        EXPECT_TRUE(clearPendingRenames());
    }

    // Starts Kiv.exe from the installation and waits for its main window.
    void startProduct(const std::wstring& installation) {
        std::wstring error;
        product_ = ProgramRun::start({installation + L"\\Kiv.exe", L"", installation, {}}, error);
        ASSERT_NE(product_, nullptr) << show(error);
        const DWORD started = ::GetTickCount();
        while (::FindWindowW(L"KivMainWindow", nullptr) == nullptr && ::GetTickCount() - started < defaultTimeoutMs) {
            ::Sleep(10);
        }
        ASSERT_NE(::FindWindowW(L"KivMainWindow", nullptr), nullptr) << "Kiv.exe opened no main window";
    }

    void closeProduct() {
        if (HWND window = ::FindWindowW(L"KivMainWindow", nullptr)) ::PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD exitCode = 0;
        EXPECT_TRUE(product_->waitForExit(exitCode)) << "Kiv.exe did not end";
        product_.reset();
    }

    std::unique_ptr<ProgramRun> product_;
    std::optional<SavedPendingRenames> renamesFound_;
};

TEST_P(InstallStage, LeavesTheInstallationAtOneReleaseAndTheWorkspaceAsExpected) {
    const Scenario& scenario = GetParam();
    const Environment& paths = environment();
    const std::wstring installation = installationFolder(scenario.installName);
    const std::wstring temp = tempPathFor(scenario);

    ASSERT_TRUE(prepareInstallation(installation, scenario.start));
    // The updater finds the installation through the registry, or as its own folder.
    ASSERT_TRUE(setInstallPath(REG_SZ, textBytes(installation)));
    std::wstring program = programFor(scenario);
    if (scenario.fromInstallation) {
        const std::wstring copy = installation + L"\\updater.exe";
        ASSERT_TRUE(::CopyFileW(program.c_str(), copy.c_str(), FALSE)) << show(copy);
        program = copy;
        ASSERT_TRUE(deleteInstallKey());
    }
    const std::wstring seen = seenTempFor(scenario);
    switch (scenario.temp) {
        case Temp::Folder: ASSERT_TRUE(makeFolders(temp)); break;
        case Temp::Missing:
        case Temp::TooLong: break;
        case Temp::File: ASSERT_TRUE(writeFile(temp, "not a folder")); break;
        case Temp::Quoted: ASSERT_TRUE(makeFolders(seen)); break;
        case Temp::OnAShare:
            if (!onWine()) GTEST_SKIP() << "the share is one that Wine maps to a folder of the test's";
            ASSERT_TRUE(makeFolders(seen));
            ASSERT_TRUE(leadShareToFolder(seen.substr(0, seen.find_last_of(L'\\')))) << show(shareLink());
            break;
        case Temp::SmallVolume:
            // Mounting needs root; small_volumes.sh says so in the test log when it cannot.
            if (!isSmallVolume(temp)) {
                GTEST_SKIP() << show(temp) << " is not a small volume: small_volumes.sh mounts them, which needs root";
            }
            emptyFolder(temp);
            ASSERT_TRUE(readTree(temp).empty());
            // Where the volume has no room for the workspace folder, the run fails in the
            // temporary folder already, and the Windows folder's Temp is never reached.
            if (onWine() && !scenario.workspaceNotCreated()) {
                ASSERT_TRUE(leadWindowsTempTo(temp)) << show(temp);
            }
            break;
    }
    const std::wstring where = servesAsTemp(scenario.temp) ? workspaceParent(temp) : windowsTemp();
    const std::vector<std::wstring> whereBefore = topLevelNames(where);
    const std::vector<std::wstring> tempNamesBefore = topLevelNames(seen);

    // Nothing is made in the current folder, which is `work`, whatever the temporary folder.
    const std::vector<std::wstring> workBefore = topLevelNames(paths.work);
    const TreeContents before = readTree(installation);
    const std::map<std::wstring, DWORD> attributesBefore = attributesIn(installation, before);
    TreeContents updated = readTree(paths.release11);
    if (scenario.fromInstallation) updated[L"updater.exe"] = readFile(program);
    const TreeContents tempBefore = readTree(seen);
    const std::string tempFileBefore = scenario.temp == Temp::File ? readFile(seen) : std::string();
    const bool tempWasFolder = folderExists(seen);
    // A temporary folder that is not used at all has no name made or removed in it, and neither
    // has the current folder, which a temporary folder that is relative or missing would lead to.
    const bool tempUnused = !servesAsTemp(scenario.temp) && tempWasFolder;
    if (tempUnused) ASSERT_TRUE(setLastWriteTime(seen, longAgo)) << show(seen);
    if (!servesAsTemp(scenario.temp)) ASSERT_TRUE(setLastWriteTime(paths.work, longAgo)) << show(paths.work);

    UniqueFile held;
    if (scenario.obstacle == Obstacle::HeldForReading || scenario.obstacle == Obstacle::HeldAlone) {
        const DWORD sharing = scenario.obstacle == Obstacle::HeldForReading ? FILE_SHARE_READ : 0;
        held = UniqueFile(::CreateFileW((installation + L"\\" + scenario.heldFile).c_str(), GENERIC_READ, sharing,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held) << show(scenario.heldFile);
    }
    if (scenario.obstacle == Obstacle::ProductRunning) {
        ASSERT_NO_FATAL_FAILURE(startProduct(installation));
    }

    std::wstring box;
    if (!scenario.failure.empty()) {
        std::wstring reason = scenario.reason;
        if (reason == noRoomReason) {
            const Room room = roomOf(temp);
            reason = noRoomText(room, workspaceNeeds(program, room.cluster));
        }
        box = failureBox(scenario.failure, scenario.causeFile, reason) + scenario.after;
        for (std::size_t at = box.find(installationPlaceholder); at != std::wstring::npos;
             at = box.find(installationPlaceholder, at)) {
            box.replace(at, installationPlaceholder.size(), installation);
        }
    }
    RunExpectation expected{installation, scenario.obstacle == Obstacle::ProductRunning, box, temp, scenario.variables};
    ASSERT_NO_FATAL_FAILURE(runInstall(program, expected));
    held.reset();
    if (product_) closeProduct();

    if (scenario.failure.empty()) {
        expectTree(updated, installation, "release 1.1");
        EXPECT_EQ(show(topLevelNames(seen)), show(tempNamesBefore)) << "a workspace is left in the temporary folder";
        EXPECT_EQ(show(topLevelNames(where)), show(whereBefore)) << "the workspace was not removed";
        EXPECT_EQ(show(topLevelNames(paths.work)), show(workBefore)) << "the workspace was not removed";
        EXPECT_EQ(readFile(seen), tempFileBefore) << "the temporary folder's file changed";
        EXPECT_EQ(folderExists(seen), tempWasFolder);
        if (tempUnused) EXPECT_EQ(lastWriteTime(seen), longAgo) << "a name was made in the temporary folder";
        if (!servesAsTemp(scenario.temp)) {
            EXPECT_EQ(lastWriteTime(paths.work), longAgo) << "a name was made in the current folder";
        }
        ASSERT_NO_FATAL_FAILURE(runFindsUpdated(program, installation, temp));
        return;
    }

    // Not a file is added, changed or missing: what was replaced has been put back, but for a
    // file that the undo could not put back now, which the next run is to restore. Windows has
    // nothing to do at its restart.
    TreeContents restored = before;
    if (!scenario.notPutBack.empty()) {
        // Left for the next run: the new file back under its new name (the undo's first rename),
        // the kept one beside it, and the journal.
        const std::wstring keptName = scenario.notPutBack + L".kivold";
        restored.erase(scenario.notPutBack);
        restored[scenario.notPutBack + L".kivnew"] = readFile(paths.release11 + L"\\" + scenario.notPutBack);
        restored[keptName] = before.at(scenario.notPutBack);
        const TreeContents left = readTree(installation);
        ASSERT_EQ(left.count(L"kiv_update.journal"), 1u) << "the journal is gone";
        restored[L"kiv_update.journal"] = left.at(L"kiv_update.journal");
    } else {
        EXPECT_EQ(attributesIn(installation, before), attributesBefore) << "the files' attributes changed";
    }
    EXPECT_TRUE(pendingRenames().empty()) << "left to the restart: " << show(pendingRenames());
    expectTree(restored, installation, "as it was");
    // No failure leaves anything of the run's own: no workspace in either temporary folder, nor
    // in the current folder.
    EXPECT_TRUE(readTree(seen) == tempBefore) << "something is left in the temporary folder";
    EXPECT_EQ(readFile(seen), tempFileBefore);
    EXPECT_EQ(folderExists(seen), tempWasFolder);
    EXPECT_EQ(show(topLevelNames(where)), show(whereBefore)) << "a workspace is left";
    EXPECT_EQ(show(topLevelNames(paths.work)), show(workBefore)) << "a workspace is left in the current folder";

    if (!scenario.notPutBack.empty()) {
        // The next run finishes the undo through the folder it holds, before its prompts, and
        // then updates: its workspace goes, and the failed run's too.
        ASSERT_NO_FATAL_FAILURE(runInstall(paths.updater, {installation, false, L"", temp, {}}));
        expectTree(updated, installation, "release 1.1 after the next run");
        return;
    }
    if (scenario.rerunUpdates) {
        const TreeContents leftBefore = readTree(where);
        ASSERT_NO_FATAL_FAILURE(runInstall(program, {installation, false, L"", temp, scenario.variables}));
        expectTree(updated, installation, "release 1.1 after the second run");
        EXPECT_TRUE(readTree(where) == leftBefore) << "the second run left something or touched the first workspace";
    }
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> table;

    table.push_back(Scenario("Updates"));
    table.push_back(Scenario("UpdatesFromTheInstallationFolder").inInstallation());
    // GetTempPathW gives nothing for a TMP this long (Wine refuses more than 258 units, Windows
    // more than its buffer): the workspace is made in the Windows folder's Temp, not in the
    // current folder.
    table.push_back(Scenario("UpdatesWithoutATemporaryFolder").withTemp(Temp::TooLong));
    // Temporary folders that cannot hold the workspace, and that are then not used at all: the
    // workspace is made in the Windows folder's Temp. (Under Wine every run makes it there; these
    // rows show that the run completes and leaves nothing in the folder that TMP names.)
    table.push_back(Scenario("UpdatesWhenTheTemporaryFolderIsMissing").withTemp(Temp::Missing));
    table.push_back(Scenario("UpdatesWhenTheTemporaryFolderIsAFile").withTemp(Temp::File));
    table.push_back(Scenario("UpdatesWhenTheTemporaryFolderIsQuoted").withTemp(Temp::Quoted));
    table.push_back(Scenario("UpdatesWhenTheTemporaryFolderIsOnAShare").withTemp(Temp::OnAShare));
    // Names outside any ANSI code page, in the installation's path and in the temporary
    // folder's: the delta tool takes its command line and opens its files as UTF-16.
    table.push_back(Scenario("UpdatesInAFolderNamedOmega").installedIn(L"Kiv \u03A9mega"));
    table.push_back(Scenario("UpdatesInAFolderNamedInChinese").installedIn(L"Kiv \u4E2D\u6587"));
    table.push_back(
        Scenario("UpdatesWithTheTemporaryFolderOfLukasz").withTempNamed(L"Users\\\u0141ukasz\\AppData\\Local\\Temp"));
    // An ampersand is part of the folder's name in the prompts, not a mnemonic.
    table.push_back(Scenario("UpdatesInAFolderWithAnAmpersand").installedIn(L"R&D Tools\\Kiv 1.0"));
    // Options the tool would read from its environment never reach it.
    table.push_back(Scenario("UpdatesWithXdeltaOptionsInTheEnvironment").withVariable(L"XDELTA", L"-J"));

    // Phases before any copy: nothing in the installation changes.
    // Half-updated installations, as a copy failure whose put-back was left to the restart can
    // leave them: a library already of release 1.1 is kept, and the update completes.
    table.push_back(Scenario("CompletesWithTuvoLibAlreadyOf11").startingFrom(Start::TuvoLibOf11));
    table.push_back(Scenario("CompletesWithTheMainLibraryAlreadyOf11").startingFrom(Start::MainLibraryOf11));
    // A library that is not release 1.0, or a patch that is damaged: the tool rebuilds nothing
    // from it (it removes what it wrote once its checks fail).
    table.push_back(Scenario("TuvoLibNotOfRelease10")
                        .startingFrom(Start::TuvoLibChanged)
                        .fails(digestMismatch)
                        .because(installed(L"TuvoLib.dll"), nothingRebuilt));
    table.push_back(Scenario("DamagedPatch")
                        .withDamagedPatch()
                        .fails(digestMismatch)
                        .because(installed(L"kiv_lib.dll"), nothingRebuilt));
    table.push_back(Scenario("ToolCannotBeStarted")
                        .withBrokenTool()
                        .fails(L"Error applying diffs")
                        .because(inWorkspace(L"xdelta3.exe"), systemText(ERROR_BAD_EXE_FORMAT, L"xdelta3.exe")));
    // The tool reads TuvoLib.dll as its source, which a hold without sharing refuses: the
    // updater, holding the source for the tool, meets the refusal first.
    table.push_back(Scenario("TuvoLibHeldWithoutSharing")
                        .holding(Obstacle::HeldAlone, L"TuvoLib.dll")
                        .fails(digestMismatch)
                        .because(installed(L"TuvoLib.dll"), inUse)
                        .thenUpdates());

    // A temporary folder that has no room for the workspace folder.
    table.push_back(
        Scenario("NoRoomForTheWorkspaceFolder").onVolume(L"no room for a folder").cannotCreateWorkspace(diskFull));
    // A temporary folder with less room than the workspace takes, whichever file it would first
    // run out at: found before anything is written, and said with the volume and the sizes.
    for (const wchar_t* volume :
         {L"no room for the tool", L"no room for a patch", L"no room for a library", L"no room for a page file"}) {
        std::string name = "NoRoomAtTheCheckOnAVolumeWith";
        for (const wchar_t* at = volume + 11; *at != L'\0'; ++at) {
            if (*at != L' ') name += static_cast<char>(at[-1] == L' ' ? std::toupper(*at) : *at);
        }
        table.push_back(
            Scenario(name).onVolume(volume).fails(toolNotWritten).because(workspacePlaceholder, noRoomReason));
    }
    // The files that the update replaces are kept by renames inside the installation: a
    // temporary folder with room for the workspace alone is enough.
    table.push_back(Scenario("UpdatesWithRoomForTheWorkspaceAlone").onVolume(L"no room for the kept files"));

    // A file of the installation that a program holds: found when every target is held, before
    // anything in the installation changes. The target is held open rather than made read-only:
    // as root the file system refuses no write to a read-only file.
    table.push_back(Scenario("TuvoLibHeldForReading")
                        .holding(Obstacle::HeldForReading, L"TuvoLib.dll")
                        .fails(copyFailed)
                        .because(installed(L"TuvoLib.dll"), inUse)
                        .thenUpdates());
    table.push_back(Scenario("PageFileHeldForReading")
                        .holding(Obstacle::HeldForReading, L"ui\\SplashConfirm.htm")
                        .fails(copyFailed)
                        .because(installed(L"ui\\SplashConfirm.htm"), inUse)
                        .thenUpdates());
    // A switch that fails once TuvoLib.dll is switched in, and TuvoLib.dll that then cannot be
    // put back (the test build refuses both steps, as a program that took the file the moment
    // it was replaced would make them fail): left, with the journal, to the next run, and said
    // so; nothing is left to Windows. The main library, switched last, was never replaced.
    table.push_back(Scenario("PutBackLeftToTheNextRun")
                        .refusing(L"refuse|switch|ui\\SplashConfirm.htm;refuse|undo|TuvoLib.dll.kivold", L"TuvoLib.dll")
                        .fails(copyFailed)
                        .because(installed(L"ui\\SplashConfirm.htm"), systemText(ERROR_ACCESS_DENIED),
                                 notYetRestored(installed(L"TuvoLib.dll.kivold"), systemText(ERROR_ACCESS_DENIED))));
    // A failure once every target is held, read-only ones among them: the hold took their
    // read-only attribute, and the undo gives every attribute back.
    table.push_back(Scenario("FailureAfterTheHoldOfReadOnlyFiles")
                        .startingFrom(Start::ReadOnlyFiles)
                        .refusing(L"refuse|held|", L"")
                        .fails(copyFailed)
                        .because(installed(L""), systemText(ERROR_ACCESS_DENIED)));
    // A page file that the update added is removed again when a later switch fails: the test
    // build refuses the switch of the main library, which comes after every other target's, so
    // the box naming it says that ui\Info.htm was switched in (with its marker) before. The
    // put-back leaves the installation exactly as it was: no ui\Info.htm and no marker.
    table.push_back(Scenario("PageFileAddedThenALaterSwitchFails")
                        .startingFrom(Start::WithoutInfoPage)
                        .refusing(L"refuse|switch|kiv_lib.dll", L"")
                        .fails(copyFailed)
                        .because(installed(L"kiv_lib.dll"), systemText(ERROR_ACCESS_DENIED)));
    // A missing folder reads otherwise than a file in use.
    table.push_back(Scenario("NoUiFolder")
                        .startingFrom(Start::WithoutUiFolder)
                        .fails(copyFailed)
                        .because(installed(L"ui\\Info.htm"), pathNotFound));
    // Wine, like Windows, refuses to open a library for writing while a process has it mapped:
    // the first copy fails with a sharing violation.
    table.push_back(Scenario("ProductRunning")
                        .withProductRunning()
                        .fails(copyFailed)
                        .because(installed(L"kiv_lib.dll"), inUse)
                        .thenUpdates());
    return table;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallStage, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The temporary folder reached through a link that its user repoints while the update runs: at
// the first start of the delta tool (the workspace is made, the tool written) to a folder
// holding a workspace of the same name with another program as its tool, and at the second
// start (before the second library is checked and the kept copies begin) to a third folder.
// The paused tool build waits at each start until the link is repointed. Nothing the links lead
// to may be run or written, and the update completes from the workspace it made: every step
// after the first names the workspace by its held folder, never by the path through the link.
// Under Wine no workspace stays in the temporary folder (see workspaceParent) but goes to the
// Windows folder's Temp; so that it still lies behind a link that is repointed, the Windows
// folder's Temp is made a link to the same folder for the test's length, and repointed with the
// first. (Windows keeps the workspace in the temporary folder itself, behind the first link.)

// A fixture that starts and ends with no install key, no default installation and an empty
// scratch folder.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cleanUp();
        ASSERT_TRUE(makeFolders(environment().work));
    }
    void TearDown() override { cleanUp(); }
    virtual void cleanUp() {
        removeWorkspacesLeftInWindowsTemp();
        EXPECT_TRUE(deleteInstallKey());
        EXPECT_TRUE(removeTree(defaultInstallFolder));
        EXPECT_TRUE(removeTree(environment().work));
    }
};

class LinkedTemporaryFolder : public ScratchFolderTest {
protected:
    void cleanUp() override {
        restoreWindowsTemp();
        EXPECT_TRUE(removeLink(link()));
        ScratchFolderTest::cleanUp();
    }
    static std::wstring link() { return environment().work + L"\\Temp link"; }
    // Points the temporary folder's link, and under Wine the Windows folder's Temp, at `folder`.
    static bool pointLinksAt(const std::wstring& folder) {
        return pointLink(link(), folder, L"sign") && (!onWine() || pointLink(windowsTemp(), folder, L"sign"));
    }
};

TEST_F(LinkedTemporaryFolder, ARepointedLinkLeadsNothingElsewhere) {
    const Environment& paths = environment();
    ASSERT_FALSE(paths.pausedToolUpdater.empty() || paths.attackerTool.empty()) << "KIV_E2E_PAUSED_TOOL_UPDATER or "
                                                                                   "KIV_E2E_ATTACKER_TOOL is not set";
    const std::wstring installation = installationFolder();
    ASSERT_TRUE(prepareInstallation(installation, Start::Release10));
    ASSERT_TRUE(setInstallPath(REG_SZ, textBytes(installation)));
    const std::wstring folders[] = {paths.work + L"\\Temp", paths.work + L"\\Elsewhere", paths.work + L"\\Further"};
    for (const std::wstring& folder : folders) {
        ASSERT_TRUE(makeFolders(folder));
        ASSERT_TRUE(writeFile(folder + L"\\sign", "x"));
    }
    ASSERT_TRUE(pointLink(link(), folders[0], L"sign"));
    if (onWine()) {
        ASSERT_TRUE(leadWindowsTempThrough(folders[0], L"sign")) << show(windowsTemp());
    }

    std::wstring workspace;
    std::unique_ptr<ProgramRun> run;
    runPausedUpdate(
        paths.pausedToolUpdater, installation, link(),
        [&](int start) {
            if (workspace.empty()) {
                for (const std::wstring& name : topLevelNames(folders[0])) {
                    if (name.back() == L'\\') workspace = name.substr(0, name.size() - 1);
                }
                ASSERT_TRUE(isGuidText(workspace)) << show(workspace);
            }
            // Where the link will lead: a workspace of the same name, with a program of someone
            // else's as its tool.
            const std::wstring planted = folders[start] + L"\\" + workspace;
            ASSERT_TRUE(makeFolders(planted));
            ASSERT_TRUE(::CopyFileW(paths.attackerTool.c_str(), (planted + L"\\xdelta3.exe").c_str(), FALSE));
            ASSERT_TRUE(pointLinksAt(folders[start]));
        },
        run);
    // A tool that did not start again may be because the updater ran what the link led to.
    if (HasFatalFailure()) {
        for (int n = 1; n <= 2 && !workspace.empty(); ++n) {
            EXPECT_FALSE(isFile(folders[n] + L"\\" + workspace + L"\\attacker ran"))
                << "the updater ran the program the link led to";
        }
        return;
    }

    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, completedText, nullptr, Answer::Cancel));
    ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0));
    expectTree(readTree(paths.release11), installation, "release 1.1");
    for (int n = 1; n <= 2; ++n) {
        const TreeContents planted = readTree(folders[n] + L"\\" + workspace);
        EXPECT_EQ(planted.size(), 1u) << "something was written where the link led: " << show(folders[n]);
        EXPECT_EQ(planted.count(L"attacker ran"), 0u) << "the updater ran the program the link led to";
    }
    EXPECT_EQ(show(topLevelNames(folders[0])), show(std::vector<std::wstring>{L"sign"})) << "the workspace is left";
}

// ---------------------------------------------------------------------------------------------
// A temporary folder on a volume that keeps no descriptors, where the user could change a file of
// the workspace after its check: the small tmpfs volume stands for a FAT or exFAT stick (Wine
// gives no volume information for it at all, and keeps no descriptor anywhere). The folder the
// updater makes there is removed at once, and the update runs from a workspace in the Windows
// folder's Temp, removed at its end. The paused tool build waits at each start of the tool, so
// that the test sees that workspace while it is in use.
using FallbackWorkspace = ScratchFolderTest;

TEST_F(FallbackWorkspace, IsMadeInTheWindowsFoldersTempWhenTheTemporaryFolderKeepsNoDescriptors) {
    const Environment& paths = environment();
    ASSERT_FALSE(paths.pausedToolUpdater.empty() || paths.volumes.empty())
        << "KIV_E2E_PAUSED_TOOL_UPDATER or KIV_E2E_VOLUMES is not set";
    const std::wstring temp = paths.volumes + L"\\no room for the kept files";
    if (!isSmallVolume(temp)) {
        GTEST_SKIP() << show(temp) << " is not a small volume: small_volumes.sh mounts them, which needs root";
    }
    emptyFolder(temp);
    const std::wstring installation = installationFolder();
    ASSERT_TRUE(prepareInstallation(installation, Start::Release10));
    ASSERT_TRUE(setInstallPath(REG_SZ, textBytes(installation)));
    const std::wstring fallback = windowsTemp();
    const std::vector<std::wstring> fallbackBefore = topLevelNames(fallback);

    std::unique_ptr<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(runPausedUpdate(
        paths.pausedToolUpdater, installation, temp,
        [&](int start) {
            if (start == 1) {
                EXPECT_TRUE(readTree(temp).empty()) << "the folder made in the temporary folder is left";
                std::vector<std::wstring> made;
                for (const std::wstring& name : topLevelNames(fallback)) {
                    if (std::find(fallbackBefore.begin(), fallbackBefore.end(), name) == fallbackBefore.end()) {
                        made.push_back(name);
                    }
                }
                ASSERT_EQ(made.size(), 1u) << show(made);
                ASSERT_EQ(made.front().back(), L'\\') << show(made);
                EXPECT_TRUE(isGuidText(made.front().substr(0, made.front().size() - 1))) << show(made);
                const std::wstring workspace = fallback + L"\\" + made.front();
                EXPECT_TRUE(isFile(workspace + L"xdelta3.exe")) << "the tool is not run from " << show(workspace);
                EXPECT_TRUE(isFile(workspace + L"kiv_lib.diff")) << show(workspace);
            }
        },
        run));
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, completedText, nullptr, Answer::Cancel));
    ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0));
    expectTree(readTree(paths.release11), installation, "release 1.1");
    EXPECT_TRUE(readTree(temp).empty()) << "something is left in the temporary folder";
    EXPECT_EQ(show(topLevelNames(fallback)), show(fallbackBefore)) << "the workspace was not removed";
    emptyFolder(temp);
}

// ---------------------------------------------------------------------------------------------
// Volumes that run out of room: the installation's at the check before anything is written, and
// each volume filled by another program after the check, where the write that runs out reports
// the system's own reason. Nothing changes, nothing of the run is left, and with room again the
// next run completes. The volumes are the small ones of small_volumes.sh; the test fills them.

class RoomOnTheVolumes : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        ASSERT_FALSE(environment().volumes.empty() || environment().stepsUpdater.empty())
            << "KIV_E2E_VOLUMES or KIV_E2E_STEPS_UPDATER is not set";
        for (const std::wstring& volume : {workspaceVolume(), installationVolume()}) {
            if (!isSmallVolume(volume)) GTEST_SKIP() << show(volume) << " is not a small volume";
            emptyFolder(volume);
        }
        if (onWine()) ASSERT_TRUE(leadWindowsTempTo(workspaceVolume()));
    }
    void cleanUp() override {
        restoreWindowsTemp();
        for (const std::wstring& volume : {workspaceVolume(), installationVolume()}) emptyFolder(volume);
        ScratchFolderTest::cleanUp();
    }

    // Room for the workspace and one page more; and a volume of its own for the installation.
    static std::wstring workspaceVolume() { return environment().volumes + L"\\no room for the kept files"; }
    static std::wstring installationVolume() { return environment().volumes + L"\\for an installation"; }
    static std::wstring filler(const std::wstring& volume) { return volume + L"\\filler"; }

    // Takes all but `leave` bytes of the volume's room, in a file of its own.
    static void fill(const std::wstring& volume, ULONGLONG leave) {
        const Room room = roomOf(volume);
        ASSERT_GT(room.free, leave + room.cluster) << show(volume);
        const ULONGLONG size = (room.free - leave) / room.cluster * room.cluster - room.cluster;
        ASSERT_TRUE(writeFile(filler(volume), std::string(static_cast<size_t>(size), 'f')));
    }

    // What the run writes into the installation: the new files beside the old ones, and a cluster
    // for the journal and for a marker of each file it may add.
    static ULONGLONG installationNeeds(ULONGLONG cluster) {
        std::vector<std::wstring> files = {L"kiv_lib.dll", L"TuvoLib.dll"};
        for (const wchar_t* page : payload_table::fileNames) files.push_back(std::wstring(L"ui\\") + page);
        ULONGLONG total = 0;
        for (const std::wstring& file : files) {
            total += inClusters(readFile(environment().release11 + L"\\" + file).size(), cluster);
        }
        return total + cluster * (1 + files.size());
    }

    // After a failure: the installation as it was, no workspace left; then, with the filler gone,
    // the next run completes.
    void expectNothingChangedThenUpdated(const std::wstring& installation, const TreeContents& before,
                                         const std::wstring& volume) {
        expectTree(before, installation, "as it was");
        std::vector<std::wstring> left = topLevelNames(workspaceVolume());
        left.erase(std::remove_if(
                       left.begin(), left.end(),
                       [](const std::wstring& name) { return name == L"filler" || name == windowsTempSign + L"\\"; }),
                   left.end());
        EXPECT_EQ(show(left), show(std::vector<std::wstring>{})) << "a workspace is left";
        ASSERT_TRUE(::DeleteFileW(filler(volume).c_str()));
        ASSERT_NO_FATAL_FAILURE(runInstall(environment().updater, {installation, false, L"", workspaceVolume(), {}}));
        expectTree(readTree(environment().release11), installation, "release 1.1");
    }
};

TEST_F(RoomOnTheVolumes, TheWorkspacesVolumeFilledAfterTheCheckGivesTheSystemsReason) {
    const std::wstring installation = installationFolder();
    ASSERT_TRUE(prepareInstallation(installation, Start::Release10));
    ASSERT_TRUE(setInstallPath(REG_SZ, textBytes(installation)));
    const TreeContents before = readTree(installation);
    // Once the tool is written, less room than the first patch takes.
    ASSERT_NO_FATAL_FAILURE(installWaitingAtStep(
        environment().stepsUpdater, installation, workspaceVolume(), L"wait|tool written|",
        [] { ASSERT_NO_FATAL_FAILURE(fill(workspaceVolume(), 4096)); },
        failureBox(patchNotWritten, inWorkspace(L"kiv_lib.diff"), diskFull)));
    ASSERT_NO_FATAL_FAILURE(expectNothingChangedThenUpdated(installation, before, workspaceVolume()));
}

TEST_F(RoomOnTheVolumes, TheInstallationsVolumeWithoutRoomIsToldAtTheCheck) {
    const std::wstring installation = installationVolume() + L"\\Kiv 1.0";
    ASSERT_TRUE(prepareInstallation(installation, Start::Release10));
    ASSERT_TRUE(setInstallPath(REG_SZ, textBytes(installation)));
    const Room room = roomOf(installationVolume());
    const ULONGLONG needed = installationNeeds(room.cluster);
    ASSERT_NO_FATAL_FAILURE(fill(installationVolume(), needed / 2));
    const TreeContents before = readTree(installation);
    const Room left = roomOf(installationVolume());
    ASSERT_NO_FATAL_FAILURE(
        runInstall(environment().updater, {installation,
                                           false,
                                           failureBox(copyFailed, installation + L"\\", noRoomText(left, needed)),
                                           workspaceVolume(),
                                           {}}));
    ASSERT_NO_FATAL_FAILURE(expectNothingChangedThenUpdated(installation, before, installationVolume()));
}

TEST_F(RoomOnTheVolumes, TheInstallationsVolumeFilledAfterTheCheckGivesTheSystemsReason) {
    const std::wstring installation = installationVolume() + L"\\Kiv 1.0";
    ASSERT_TRUE(prepareInstallation(installation, Start::Release10));
    ASSERT_TRUE(setInstallPath(REG_SZ, textBytes(installation)));
    const TreeContents before = readTree(installation);
    // Once every page file is in the workspace, less room than the first new library takes in
    // the installation: its write runs out part of the way, and the box says why.
    ASSERT_NO_FATAL_FAILURE(installWaitingAtStep(
        environment().stepsUpdater, installation, workspaceVolume(), L"wait|page written|kiv.css",
        [] { ASSERT_NO_FATAL_FAILURE(fill(installationVolume(), 64 * 1024)); },
        failureBox(copyFailed, installation + L"\\kiv_lib.dll", diskFull)));
    ASSERT_NO_FATAL_FAILURE(expectNothingChangedThenUpdated(installation, before, installationVolume()));
}

}  // namespace

}  // namespace kiv::e2e
