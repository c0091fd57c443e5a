#pragma once
// Scratch files for tests that use the real file system, and commands that another process runs
// on them.

#include <string>

namespace kiv::test {

// A fresh folder in the temporary folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, ending in a backslash.
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

private:
    std::wstring path_;
};

bool writeFile(const std::wstring& path, const std::string& bytes);
std::string readFile(const std::wstring& path);
bool copyFile(const std::wstring& from, const std::wstring& to);
void removeTree(const std::wstring& folder);

// Runs a command of the system's command interpreter in a process of its own and waits for it.
void runInAnotherProcess(const std::wstring& command);

// True under Wine, for the few checks that only Windows itself can show.
bool runningOnWine();

}  // namespace kiv::test
