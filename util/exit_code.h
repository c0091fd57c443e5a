#pragma once
// The updater's two exit codes, used by the flow and by the error box that ends a failed run.

namespace kiv {

constexpr int exitSuccess = 0;
constexpr int exitFailure = -1;

}  // namespace kiv
