// The updater's entry point. It takes no arguments: every run behaves the same way, whatever
// it was started with.

#include <windows.h>
#include <commctrl.h>

#include "app/update_flow.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The elevated process loads libraries from the system folder only, so a DLL planted
    // beside the updater (in a downloads folder, say) is never loaded into it. The imports
    // bound at start-up are all system libraries.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    ::InitCommonControls();
    return kiv::runUpdate();
}
