#pragma once
// The install stage's named steps. In the product every step simply goes ahead. A test build of
// the updater (KIV_INSTALL_STEP_HOOKS, tests/e2e/install_step_hooks.cpp) can end the process at
// a step, as a crash or a power cut would, or refuse it, as the system could, so that the tests
// can show what every run after it finds and does.

#include <string>

namespace kiv {

#ifdef KIV_INSTALL_STEP_HOOKS
// False when the test refuses the step; may not return at all.
bool atInstallStep(const wchar_t* step, const std::wstring& file);
#else
inline bool atInstallStep(const wchar_t*, const std::wstring&) { return true; }
#endif

}  // namespace kiv
