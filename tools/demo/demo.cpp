// kiv_demo: shows the updater at work on a sample installation.
//
//   kiv_demo --auto --release TREE [--out FOLDER] [--confirm cancel|install] [options]
//       makes the sample installation from TREE, answers every prompt itself, prints each prompt
//       and saves a PNG of it in FOLDER
//   kiv_demo --again [--out FOLDER] [options]
//       runs the updater once more on the installation left by an --auto --keep run, expects the
//       already-updated notice, and removes the installation afterwards unless --keep is given
//   kiv_demo --interactive --release TREE [options]
//       makes the sample installation from TREE; the person at the screen answers, and each
//       prompt is printed as it appears
//
// TREE is the release 1.0 tree (tools/demo.sh passes the build's). Options: --folder INSTALL
// (default "C:\Program Files\Kiv 1.0 sample"), --updater EXE (default updater.exe beside
// kiv_demo.exe), --product (pretend the product is running), --keep (leave the sample
// installation and the registry value in place afterwards).
//
// Exit code: 0 when the run went as expected, 1 when anything else happened (a prompt missing or
// unexpected, a timeout, an error box, another exit code), 2 for a bad command line.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tests/driver/driver.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/driver/product_window.h"
#include "tests/driver/update_walk.h"
#include "tests/driver/wine_path.h"

using namespace kiv::e2e;

namespace {

constexpr wchar_t sampleFolder[] = L"C:\\Program Files\\Kiv 1.0 sample";

struct Options {
    bool automatic = false;
    bool again = false;  // the installation is there already and must be found updated
    bool interactive = false;
    bool install = false;  // the answer to the confirm question in --auto
    bool product = false;
    bool keep = false;
    std::wstring out = L"kiv demo screens";
    std::wstring folder = sampleFolder;
    std::wstring release;  // the release 1.0 tree; not needed with --again
    std::wstring updater;
};

void say(const std::wstring& text) {
    std::fputs((narrow(text) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::wstring besideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

std::optional<Options> parse(int argc, wchar_t** argv) {
    Options options;
    options.updater = besideThisProgram(L"updater.exe");
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        auto value = [&](std::wstring& target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            if (!target.empty() && target.front() == L'/') target = toWinePath(narrow(target));
            return true;
        };
        bool ok = true;
        if (argument == L"--auto") {
            options.automatic = true;
        } else if (argument == L"--again") {
            options.automatic = true;
            options.again = true;
        } else if (argument == L"--interactive") {
            options.interactive = true;
        } else if (argument == L"--product") {
            options.product = true;
        } else if (argument == L"--keep") {
            options.keep = true;
        } else if (argument == L"--confirm") {
            std::wstring answer;
            ok = value(answer) && (answer == L"cancel" || answer == L"install");
            options.install = answer == L"install";
        } else if (argument == L"--out") {
            ok = value(options.out);
        } else if (argument == L"--folder") {
            ok = value(options.folder);
        } else if (argument == L"--release") {
            ok = value(options.release);
        } else if (argument == L"--updater") {
            ok = value(options.updater);
        } else {
            ok = false;
        }
        if (!ok) {
            say(L"kiv_demo: cannot use the argument " + argument);
            return std::nullopt;
        }
    }
    if (options.automatic == options.interactive) {
        say(L"kiv_demo: give one of --auto and --interactive");
        return std::nullopt;
    }
    if (!options.again && options.release.empty()) {
        say(L"kiv_demo: give the release 1.0 tree with --release TREE");
        return std::nullopt;
    }
    return options;
}

// Prints what the person sees and does until the updater ends; gives up after ten minutes.
bool watch(ProgramRun& run) {
    size_t index = 0;
    for (;;) {
        const Event event = run.next(10 * 60 * 1000);
        if (event.kind == Event::Kind::TimedOut) {
            say(L"Timed out: " + event.detail);
            return false;
        }
        if (event.kind == Event::Kind::Exited) {
            say(L"Exit code: " + std::to_wstring(static_cast<LONG>(event.exitCode)));
            return true;
        }
        say(screenLine(++index, event.screen));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) return 2;
    const Options& options = *parsed;

    if (options.again) {
        say(L"Installation left by the previous run: " + options.folder);
    } else {
        say(L"Sample installation: " + options.folder + L" (from " + options.release + L")");
        if (!removeTree(options.folder) || !copyTree(options.release, options.folder)) {
            say(L"Cannot make the sample installation");
            return 1;
        }
        if (!setInstallPath(REG_SZ, textBytes(options.folder))) {
            say(L"Cannot write HKLM\\Software\\Kiv\\1.0 InstallPath");
            return 1;
        }
        say(L"Registered in HKLM\\Software\\Kiv\\1.0, InstallPath");
    }
    if (options.automatic && !options.out.empty() && !makeFolders(options.out)) {
        say(L"Cannot make the output folder " + options.out);
        return 1;
    }
    std::unique_ptr<ProductWindow> product;
    if (options.product) product = ProductWindow::open();

    say(L"Starting " + options.updater);
    std::wstring error;
    bool asExpected = false;
    if (std::unique_ptr<ProgramRun> run = ProgramRun::start({options.updater, L"", L"", {}}, error)) {
        if (options.automatic) {
            const UpdateWalk walk{options.folder, options.install, options.again, options.out};
            asExpected = walkUpdate(*run, walk, say).asExpected;
        } else {
            asExpected = watch(*run);
        }
    } else {
        say(error);
    }

    product.reset();
    if (!options.keep) {
        deleteInstallKey();
        removeTree(options.folder);
        say(L"Removed the sample installation and the registry value");
    }
    return asExpected ? 0 : 1;
}
