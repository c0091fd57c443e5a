#pragma once
// The update flow: every prompt the user sees, in order, and the process's exit code.

#include "util/exit_code.h"

namespace kiv {

// The whole update, from the welcome question to the exit code: 0 after a completed update,
// -1 in every other case. Everything before the user presses "Install" only reads.
int runUpdate();

}  // namespace kiv
