// The updater's entry point. It takes no arguments: every run behaves the same way, whatever
// it was started with.

#include <windows.h>
#include <commctrl.h>

#include "app/update_flow.h"

namespace {

// The elevated process loads libraries from the system folder only, so a DLL planted beside the
// updater (in a downloads folder, say) is never loaded into it. The imports bound at start-up
// are all system libraries. SetDefaultDllDirectories is looked up rather than imported: a
// Windows without it (Windows 7 before update KB2533623) would refuse to start the updater at
// all. There the current folder at least leaves the search order; the updater's own folder
// stays in it, which only SetDefaultDllDirectories can change.
void loadLibrariesFromTheSystemFolderOnly() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        kernel != nullptr ? ::GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr);
    if (setDefaultDllDirectories == nullptr || !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        ::SetDllDirectoryW(L"");
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    loadLibrariesFromTheSystemFolderOnly();
    ::InitCommonControls();
    return kiv::runUpdate();
}
