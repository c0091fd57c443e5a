#pragma once

namespace kiv {

constexpr int exitSuccess = 0;
constexpr int exitFailure = -1;

// The whole update, from the welcome question to the exit code: 0 after a completed update,
// -1 in every other case. Everything before the user presses "Install" only reads.
int runUpdate();

}  // namespace kiv
