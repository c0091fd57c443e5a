// The updater's entry point. It takes no arguments: every run behaves the same way, whatever
// it was started with.

#include <windows.h>
#include <commctrl.h>

#include "app/update_flow.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ::InitCommonControls();
    return kiv::runUpdate();
}
