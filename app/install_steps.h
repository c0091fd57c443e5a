#pragma once
// The install stage's named steps. In the product every step simply goes ahead. A test build of
// the updater (KIV_INSTALL_STEP_HOOKS, tests/e2e/install_step_hooks.cpp) can end the process at
// a step, as a crash or a power cut would, or refuse it, as the system could, so that the tests
// can show what every run after it finds and does.

#include <string>

namespace kiv {

enum class InstallStep {
    Journal,
    WorkspaceMade,
    ToolWritten,
    Decoding,
    Checked,
    PageWritten,
    Staging,
    Writing,
    Staged,
    Held,
    Switch,
    Switched,
    Committed,
    RemovedKept,
    WorkspaceRemoved,
    Undo,
    Tidy,
    Listing,
};

// The steps' names, in the order above: what the test build's rules (KIV_TEST_STEPS) call them.
// A rule that names no step here ends the test build as it starts.
inline constexpr const wchar_t* installStepNames[] = {
    L"journal",      L"workspace made", L"tool written", L"decoding",     L"checked",
    L"page written", L"staging",        L"writing",      L"staged",       L"held",
    L"switch",       L"switched",       L"committed",    L"removed kept", L"workspace removed",
    L"undo",         L"tidy",           L"listing",
};

inline const wchar_t* nameOfStep(InstallStep step) { return installStepNames[static_cast<int>(step)]; }

#ifdef KIV_INSTALL_STEP_HOOKS
// False when the test refuses the step; may not return at all.
bool atInstallStep(InstallStep step, const std::wstring& file);
#else
inline bool atInstallStep(InstallStep, const std::wstring&) { return true; }
#endif

}  // namespace kiv
