// The updater's entry point. It takes no arguments: every run behaves the same way, whatever
// it was started with.

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "app/runtime_support.h"
#include "app/update_flow.h"

namespace {

// The elevated process loads libraries from the system folder only, so a DLL planted beside the
// updater (in a downloads folder, say) is never loaded into it. The imports bound at start-up
// are all libraries that Windows loads from its own folder whatever the search order (its
// KnownDLLs, and ntdll). SetDefaultDllDirectories is looked up rather than imported: a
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

// The common controls are loaded only once the search order is the system folder's, never
// imported: COMCTL32 is no KnownDLL, so the loader would look for an import of it beside the
// updater before the updater's first line runs. The manifest's dependency on version 6 still
// decides which of them the name loads. Without them the dialog's plain buttons and text still
// work, so a failure here ends nothing.
void initialiseCommonControls() {
    using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    HMODULE controls = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A Windows that knows no such flag refuses it: the search order set above then applies.
    if (controls == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) controls = ::LoadLibraryW(L"comctl32.dll");
    const auto initialise = reinterpret_cast<InitCommonControlsExFunction>(
        controls != nullptr ? ::GetProcAddress(controls, "InitCommonControlsEx") : nullptr);
    if (initialise == nullptr) return;
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    initialise(&classes);
}

}  // namespace

// The process starts here: the link names this function the executable's entry point
// (app/CMakeLists.txt) in place of the C run-time's start-up code, which would set up what the
// updater never uses (its arguments and environment, thread-local storage, the relocation of
// data imported without a declaration that says so, a handler that turns crashes into signals)
// at some 11 KB. The C run-time DLL initialises itself (its heap, its exit handlers) as it is
// loaded, before this runs. The system passes a pointer to its record of the process (the PEB),
// which the updater does not read; and since the function never returns, how that argument
// would be taken off the stack does not matter. The attribute realigns the stack once here:
// 32-bit Windows promises 4-byte alignment only, and GCC assumes 16 for its own functions.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void updaterEntry() {
    kiv::runStaticInitialisers();
    loadLibrariesFromTheSystemFolderOnly();
    initialiseCommonControls();
    // The C run-time's exit rather than ExitProcess: it first runs the handlers that atexit
    // registered (the static objects' destructors), as the end of a main function would.
    std::exit(kiv::runUpdate());
}
