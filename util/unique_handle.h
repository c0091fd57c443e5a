#pragma once
// Move-only owners of Win32 handles. Each kind of handle has exactly one owner type, so no early
// return can leak a handle and no copy can close one twice.

#include <windows.h>

#include <utility>

namespace kiv {

// Owner of a handle that is closed with CloseHandle. `Invalid` is the value the creating API
// returns on failure: INVALID_HANDLE_VALUE for CreateFileW, null for most other calls.
template <HANDLE (*Invalid)()>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() = default;
    explicit BasicUniqueHandle(HANDLE handle) : handle_(handle) {}
    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
    ~BasicUniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != Invalid() && handle_ != nullptr; }

    HANDLE release() { return std::exchange(handle_, Invalid()); }
    void reset(HANDLE handle = Invalid()) {
        HANDLE old = std::exchange(handle_, handle);
        if (old != Invalid() && old != nullptr) ::CloseHandle(old);
    }

private:
    HANDLE handle_ = Invalid();
};

inline HANDLE invalidFileHandle() { return INVALID_HANDLE_VALUE; }
inline HANDLE nullHandle() { return nullptr; }

// A file opened with CreateFileW (which fails with INVALID_HANDLE_VALUE).
using UniqueFile = BasicUniqueHandle<invalidFileHandle>;
// Any other kernel handle (process, thread, event), which fails with null.
using UniqueHandle = BasicUniqueHandle<nullHandle>;

// An open registry key; closed with RegCloseKey.
class UniqueRegKey {
public:
    UniqueRegKey() = default;
    UniqueRegKey(UniqueRegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
        if (this != &other) {
            close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    ~UniqueRegKey() { close(); }

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    // For the opening call's out parameter; closes whatever was held before.
    HKEY* put() {
        close();
        return &key_;
    }

private:
    void close() {
        if (key_ != nullptr) ::RegCloseKey(std::exchange(key_, nullptr));
    }
    HKEY key_ = nullptr;
};

// The two handles that CreateProcessW hands back. Closes the process handle, then the thread's.
class UniqueProcessInformation {
public:
    UniqueProcessInformation() = default;
    UniqueProcessInformation(UniqueProcessInformation&& other) noexcept
        : process_(std::move(other.process_)), thread_(std::move(other.thread_)) {}
    UniqueProcessInformation& operator=(UniqueProcessInformation&& other) noexcept {
        process_ = std::move(other.process_);
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~UniqueProcessInformation() {
        process_.reset();
        thread_.reset();
    }

    // Takes ownership of what a successful CreateProcessW filled in.
    void adopt(const PROCESS_INFORMATION& info) {
        process_.reset(info.hProcess);
        thread_.reset(info.hThread);
    }
    HANDLE process() const { return process_.get(); }
    HANDLE thread() const { return thread_.get(); }

private:
    UniqueHandle process_;
    UniqueHandle thread_;
};

}  // namespace kiv
