#pragma once
// The update flow: every prompt the user sees, in order, and the process's exit code.

#include "util/exit_code.h"

namespace kiv {

// The whole update, from the welcome question to the exit code: 0 after a completed update,
// -1 in every other case. Before the user presses "Install" the run changes nothing of the
// installation but what an earlier run of the updater left there: an update cut short is undone,
// one that was complete is tidied, so that the prompts name the state the installation is in.
int runUpdate();

}  // namespace kiv
