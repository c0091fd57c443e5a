#pragma once
// A run of the updater answered as a user who wants the update would: OK to the welcome (and to
// the request to close the product), the confirm question answered as asked, and the notice that
// ends the run closed. Each window must be the prompt that should come next, with its exact
// text; the first that is not, an error box, a timeout or another exit code ends the walk.

#include <functional>
#include <string>

#include "tests/driver/driver.h"

namespace kiv::e2e {

struct UpdateWalk {
    std::wstring folder;   // the installation folder that the prompts must name
    bool install = false;  // the answer to the confirm question: "Install" (OK), or Cancel
    bool again = false;    // the installation is updated already: its notice comes instead of the question
    std::wstring screens;  // a folder for a PNG of each prompt ("prompt N.png"); empty for none
};

struct WalkResult {
    bool asExpected = false;
    bool ended = false;    // the program's end was seen; otherwise it may still be running
    std::wstring problem;  // what went wrong, on one line; empty when the run went as expected
};

// The account of the walk, one line at a time: each window, each answer, the exit code, and
// what was unexpected.
using WalkReport = std::function<void(const std::wstring& line)>;

// Walks the run until the program ends or something unexpected happens. An unexpected window is
// closed (an error box dismissed), so that the program can end.
WalkResult walkUpdate(ProgramRun& run, const UpdateWalk& walk, const WalkReport& say);

// The account's line for the index-th window of a run.
std::wstring screenLine(size_t index, const Screen& screen);

}  // namespace kiv::e2e
