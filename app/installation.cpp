#include "app/installation.h"

#include "ui/error_box.h"

namespace kiv {

// This build carries no payload yet, so it cannot install: it says so and changes nothing,
// rather than report an update that did not happen.
void runInstallation(const std::wstring&) {
    failAndExit(L"This updater build carries no update payload; nothing was changed.");
}

}  // namespace kiv
