#pragma once
// Running the delta tool: its command line, and the child process that rebuilds one file.

#include <string>

namespace kiv {

// Quotes the three paths in place and returns the tool's arguments:
//   -d -s "source" "patch" "target"
// with a leading blank. The tool's own path is not part of it: it goes to the system as the
// application name, so the program-name token of the child's command line is empty.
std::wstring patchCommandLine(std::wstring& source, std::wstring& patch, std::wstring& target);

// Starts `applicationPath` with `commandLine`, without a window and with an environment that
// holds only SystemRoot, and waits for it to end.
// True when the program was started and has ended, whatever its exit code; false when the
// system refused to start it. Does not change `commandLine`.
bool runAndWait(const std::wstring& applicationPath, const std::wstring& commandLine);

}  // namespace kiv
