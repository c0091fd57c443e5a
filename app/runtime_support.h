#pragma once
// What the updater's own entry point (app/update_driver.cpp) takes from the start-up code that
// it replaces.

namespace kiv {

// Runs the program's static initialisers (the namespace-scope objects and values that are
// computed at run time), once, before anything else of the program runs.
void runStaticInitialisers();

}  // namespace kiv
