#pragma once
// One failure value for every step of the update, from the call that failed to the box that tells
// it: what the step failed on, the kind of failure, and the system's code, read at the very call
// that failed, or words of our own where the system gave none. Nothing reads GetLastError later.

#include <windows.h>

#include <string>

#include "util/file_handle.h"

namespace kiv {

struct Failure {
    std::wstring file;  // the file or folder as the box names it; empty where there is none
    FileError kind = FileError::None;
    DWORD code = ERROR_SUCCESS;
    std::wstring words;  // ours, where the system gave no code or the cause is the update's own

    explicit operator bool() const { return kind != FileError::None; }
};

// The failure of the call just made, on `file`: its system code, read now.
inline Failure lastCallFailed(std::wstring file, FileError kind = FileError::Other) {
    const DWORD code = ::GetLastError();
    return Failure{std::move(file), kind, code, {}};
}

// A failure that the update itself finds, told in its own words.
inline Failure failureInWords(std::wstring file, std::wstring words) {
    return Failure{std::move(file), FileError::Other, ERROR_SUCCESS, std::move(words)};
}

}  // namespace kiv
