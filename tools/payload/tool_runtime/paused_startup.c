/* For tests only, never carried by the product: the delta tool's entry point in a build that
 * waits, each time it starts, until the test lets it run. It signals the named event
 * "kiv-e2e-tool-started" and waits for "kiv-e2e-tool-may-run" (a minute at most), so that a
 * test can change the world at a known moment of the install stage: while the updater waits
 * for the tool. Without those events (nobody waiting for it) it runs at once. */

#include <windows.h>

#include "tool_runtime.h"

__attribute__((force_align_arg_pointer)) void pausedStartup(void) {
    const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"kiv-e2e-tool-started");
    const HANDLE mayRun = OpenEventW(SYNCHRONIZE, FALSE, L"kiv-e2e-tool-may-run");
    if (started != NULL && mayRun != NULL) {
        SetEvent(started);
        WaitForSingleObject(mayRun, 60000);
    }
    if (started != NULL) CloseHandle(started);
    if (mayRun != NULL) CloseHandle(mayRun);
    krt_start();
}
