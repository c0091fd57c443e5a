#pragma once
// Screenshots of windows of other processes.

#include <windows.h>

#include <optional>

#include "tests/driver/png_file.h"

namespace kiv::e2e {

// What the screen shows inside the window's rectangle (frame included), or nothing if the
// window has no area or the screen cannot be read.
std::optional<RgbImage> captureWindow(HWND window);

}  // namespace kiv::e2e
