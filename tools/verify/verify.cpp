// kiv_verify: proves that an updater brings a copy of the release 1.0 tree to the release 1.1
// tree, as a user who runs it would see it.
//
//   kiv_verify --updater EXE --releases DIR --work FOLDER [--folder INSTALL]
//
// DIR holds kiv-1.0\ and kiv-1.1\. The updater's bytes are copied into FOLDER\updater\, a folder
// that holds nothing else, so that the updater's own folder offers it no installation; its
// temporary folder is FOLDER\temp, made empty. A fresh copy of kiv-1.0 is made at INSTALL
// (default "C:\Program Files\Kiv") and registered in HKLM\Software\Kiv\1.0 "InstallPath", which
// is why this program belongs in a Wine prefix of its own (tools/verify.sh makes one for each
// run). Then:
//   1. the updater runs, every prompt answered (welcome: OK, confirm: "Install", the completion
//      notice: Close), and must end with exit code 0;
//   2. the installation must hold exactly the files of kiv-1.1, byte for byte;
//   3. the temporary folder must be empty again, and no new workspace may be left in the Windows
//      folder's Temp, where the updater makes it when the temporary folder cannot keep it
//      private (under Wine every time: Wine keeps no descriptor given to a folder);
//   4. the updater runs once more and must say that the installation is already updated (exit
//      code -1).
// Everything is printed as it happens, and what did not hold is summed up at the end.
//
// Exit code: 0 when everything held, 1 when anything did not, 2 for a bad command line.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/driver/update_walk.h"
#include "tests/driver/wine_path.h"

using namespace kiv::e2e;

namespace {

struct Options {
    std::wstring updater;
    std::wstring releases;
    std::wstring work;
    std::wstring folder = L"C:\\Program Files\\Kiv";
};

void say(const std::wstring& text) {
    std::fputs((narrow(text) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void heading(const std::wstring& text) { say(L"\n== " + text); }

std::wstring withoutTrailingSeparator(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

std::wstring fileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

std::optional<Options> parse(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        std::wstring* target = argument == L"--updater"    ? &options.updater
                               : argument == L"--releases" ? &options.releases
                               : argument == L"--work"     ? &options.work
                               : argument == L"--folder"   ? &options.folder
                                                           : nullptr;
        if (target == nullptr || i + 1 >= argc || argv[i + 1][0] == L'\0') {
            say(L"kiv_verify: cannot use the argument " + argument);
            return std::nullopt;
        }
        std::wstring value = argv[++i];
        if (value.front() == L'/') value = toWinePath(narrow(value));
        *target = withoutTrailingSeparator(value);
    }
    if (options.updater.empty() || options.releases.empty() || options.work.empty()) {
        say(L"kiv_verify: give --updater EXE, --releases DIR and --work FOLDER");
        return std::nullopt;
    }
    return options;
}

std::wstring count(size_t n, const wchar_t* what) { return std::to_wstring(n) + L" " + what + (n == 1 ? L"" : L"s"); }

size_t fileCount(const TreeContents& tree) {
    size_t files = 0;
    for (const auto& entry : tree) files += entry.first.back() != L'\\';
    return files;
}

// A folder named by a GUID in braces, as the updater names its workspace.
bool looksLikeWorkspace(const std::wstring& name) {
    return name.size() == 38 && name.front() == L'{' && name.back() == L'}';
}

std::wstring windowsTemp() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(windows) + L"\\Temp";
}

// The names at the top of a folder.
std::vector<std::wstring> topLevelNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : readTree(folder)) {
        const size_t separator = entry.first.find(L'\\');
        if (separator == std::wstring::npos || separator + 1 == entry.first.size()) names.push_back(entry.first);
    }
    return names;
}

// One line for each thing in `temp` that the updater must not have left there: everything in the
// temporary folder, which it must have left empty; in the Windows folder's Temp, each workspace
// that was not there before (`before`).
std::vector<std::wstring> leftInTemporaryFolder(const std::wstring& temp, bool workspacesOnly = false,
                                                const std::vector<std::wstring>& before = {}) {
    const TreeContents contents = readTree(temp);
    std::vector<std::wstring> lines;
    for (const auto& [path, bytes] : contents) {
        const size_t separator = path.find(L'\\');
        if (separator != std::wstring::npos && separator + 1 != path.size()) continue;  // inside a folder
        const std::wstring name = path.substr(0, separator);
        const bool wasThere = std::find(before.begin(), before.end(), path) != before.end();
        if (workspacesOnly && (wasThere || separator == std::wstring::npos || !looksLikeWorkspace(name))) continue;
        if (separator == std::wstring::npos) {
            lines.push_back(L"a file left: " + temp + L"\\" + name);
            continue;
        }
        std::wstring inside;
        for (const auto& entry : contents) {
            if (entry.first == path || entry.first.rfind(path, 0) != 0) continue;
            inside += (inside.empty() ? L"" : L", ") + entry.first.substr(path.size());
        }
        lines.push_back((looksLikeWorkspace(name) ? L"a workspace left: " : L"a folder left: ") + temp + L"\\" + name +
                        L" (" + (inside.empty() ? L"empty" : L"holding " + inside) + L")");
    }
    return lines;
}

// Runs the updater once, walked as `walk` says; the problem when it did not go as expected.
std::optional<std::wstring> runUpdater(const std::wstring& updater, const std::wstring& temp, const UpdateWalk& walk) {
    const std::wstring folder = updater.substr(0, updater.find_last_of(L'\\'));
    // GetTempPathW reads TMP first, then TEMP: both name the one folder checked afterwards.
    const StartOptions start{updater, L"", folder, {{L"TMP", temp}, {L"TEMP", temp}}};
    say(L"Starting " + updater);
    std::wstring error;
    std::unique_ptr<ProgramRun> run = ProgramRun::start(start, error);
    if (!run) {
        say(error);
        return L"the updater could not be started: " + error;
    }
    const WalkResult result = walkUpdate(*run, walk, say);
    if (result.asExpected) return std::nullopt;
    if (result.ended) return result.problem;
    // The walk stops at the first surprise, which it has closed. The updater is given the time
    // to end by itself, so that what it leaves behind is its own doing and not a terminated run's.
    DWORD code = 0;
    if (!run->waitForExit(code)) {
        say(L"The updater did not end by itself; terminated");
        return result.problem + L" (then the updater did not end by itself)";
    }
    say(L"Exit code: " + std::to_wstring(static_cast<LONG>(code)));
    return result.problem + L" (then exit code " + std::to_wstring(static_cast<LONG>(code)) + L")";
}

struct Verification {
    std::vector<std::wstring> failures;
    void fail(const std::wstring& what) { failures.push_back(what); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) return 2;
    const Options& options = *parsed;
    Verification verification;

    const std::wstring release10 = options.releases + L"\\kiv-1.0";
    const std::wstring release11 = options.releases + L"\\kiv-1.1";
    const TreeContents tree10 = readTree(release10);
    const TreeContents tree11 = readTree(release11);
    say(L"Release trees: " + release10 + L" (" + count(fileCount(tree10), L"file") + L"), " + release11 + L" (" +
        count(fileCount(tree11), L"file") + L")");
    const std::string bytes = readFile(options.updater);
    say(L"Updater: " + options.updater + L" (" + count(bytes.size(), L"byte") + L")");
    if (fileCount(tree10) == 0 || fileCount(tree11) == 0 || bytes.empty()) {
        say(L"kiv_verify: the updater or a release tree is missing or empty");
        return 1;
    }

    // The exact bytes, in a folder of their own.
    const std::wstring ownFolder = options.work + L"\\updater";
    const std::wstring updater = ownFolder + L"\\" + fileNameOf(options.updater);
    const std::wstring temp = options.work + L"\\temp";
    if (!removeTree(ownFolder) || !makeFolders(ownFolder) ||
        !::CopyFileW(options.updater.c_str(), updater.c_str(), FALSE) || readFile(updater) != bytes ||
        !removeTree(temp) || !makeFolders(temp)) {
        say(L"kiv_verify: cannot prepare " + updater + L" and the temporary folder " + temp);
        return 1;
    }

    heading(L"Installation: a copy of kiv-1.0 in " + options.folder);
    if (!removeTree(options.folder) || !copyTree(release10, options.folder) || readTree(options.folder) != tree10) {
        say(L"kiv_verify: cannot make the installation " + options.folder);
        return 1;
    }
    if (!setInstallPath(REG_SZ, textBytes(options.folder))) {
        say(L"kiv_verify: cannot write HKLM\\Software\\Kiv\\1.0 InstallPath");
        return 1;
    }
    say(L"Registered in HKLM\\Software\\Kiv\\1.0, InstallPath");

    const std::vector<std::wstring> windowsTempBefore = topLevelNames(windowsTemp());
    heading(L"The update: welcome OK, confirm \"Install\", completion notice Close; exit code 0");
    const std::optional<std::wstring> update = runUpdater(updater, temp, {options.folder, true, false, L""});
    if (update) verification.fail(L"the update: " + *update);

    heading(L"The installation against kiv-1.1");
    const std::vector<std::wstring> differences = treeDifferences(tree11, readTree(options.folder));
    if (differences.empty()) {
        say(L"identical: " + count(fileCount(tree11), L"file") + L", the same names and bytes");
    }
    if (!differences.empty()) {
        say(L"not the same (missing: only in kiv-1.1; added: only in the installation; different: other bytes):");
    }
    for (const std::wstring& line : differences) {
        say(line);
        verification.fail(L"the installation: " + line);
    }

    auto checkTemporaryFolder = [&](const std::wstring& when) {
        std::vector<std::wstring> left = leftInTemporaryFolder(temp);
        const std::vector<std::wstring> inWindowsTemp = leftInTemporaryFolder(windowsTemp(), true, windowsTempBefore);
        left.insert(left.end(), inWindowsTemp.begin(), inWindowsTemp.end());
        if (left.empty()) {
            say(L"The temporary folder " + when + L": empty, no workspace left there or in " + windowsTemp());
        }
        for (const std::wstring& line : left) {
            say(line);
            verification.fail(when + L", " + line);
        }
    };
    heading(L"The temporary folder: " + temp);
    checkTemporaryFolder(L"after the update");

    heading(L"Once more: the already-updated notice; exit code -1");
    if (update) {
        say(L"not run, since the update did not go as expected");
    } else {
        if (const std::optional<std::wstring> again = runUpdater(updater, temp, {options.folder, false, true, L""})) {
            verification.fail(L"the second run: " + *again);
        }
        checkTemporaryFolder(L"after the second run");
    }

    heading(L"Result");
    if (verification.failures.empty()) {
        say(L"verified: the updater brings kiv-1.0 to kiv-1.1, byte for byte, and leaves no workspace");
        return 0;
    }
    say(L"NOT verified:");
    for (const std::wstring& failure : verification.failures) say(L"  " + failure);
    return 1;
}
