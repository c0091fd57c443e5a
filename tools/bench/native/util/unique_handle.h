#pragma once
// The file owner that digest/md5.cpp uses, for its native build: found before the project's own
// util/unique_handle.h, so that only the declarations in ../windows.h are needed.

#include <windows.h>

#include <utility>

namespace kiv {

class UniqueFile {
public:
    explicit UniqueFile(HANDLE handle) : handle_(handle) {}
    UniqueFile(UniqueFile&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { reset(); }

    HANDLE get() const { return handle_; }
    void reset() {
        if (*this) ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
};

}  // namespace kiv
