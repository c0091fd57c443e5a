#pragma once
// Move-only owners of Win32 handles. Each kind of handle has exactly one owner type, so no early
// return can leak a handle and no copy can close one twice.

#include <windows.h>

#include <utility>

namespace kiv {

// Owns a value of type `T` that `Traits::close` releases. `Traits::invalid()` is the value the
// creating API gives on failure; a null value counts as empty too.
template <typename T, typename Traits>
class UniqueOwner {
public:
    UniqueOwner() = default;
    explicit UniqueOwner(T value) : value_(value) {}
    UniqueOwner(UniqueOwner&& other) noexcept : value_(other.release()) {}
    UniqueOwner& operator=(UniqueOwner&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    ~UniqueOwner() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return isHeld(value_); }

    T release() { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) {
        const T old = std::exchange(value_, value);
        if (isHeld(old)) Traits::close(old);
    }
    // For an opening call's out parameter; releases whatever was held before.
    T* put() {
        reset();
        return &value_;
    }

private:
    static bool isHeld(T value) { return value != Traits::invalid() && value != T(); }
    T value_ = Traits::invalid();
};

struct FileHandleTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { ::CloseHandle(handle); }
};
struct KernelHandleTraits {
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE handle) { ::CloseHandle(handle); }
};
struct RegKeyTraits {
    static HKEY invalid() { return nullptr; }
    static void close(HKEY key) { ::RegCloseKey(key); }
};
struct ModuleTraits {
    static HMODULE invalid() { return nullptr; }
    static void close(HMODULE module) { ::FreeLibrary(module); }
};
struct FindHandleTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { ::FindClose(handle); }
};
struct ChangeNotificationTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { ::FindCloseChangeNotification(handle); }
};
struct HookTraits {
    static HHOOK invalid() { return nullptr; }
    static void close(HHOOK hook) { ::UnhookWindowsHookEx(hook); }
};
struct FontTraits {
    static HFONT invalid() { return nullptr; }
    static void close(HFONT font) { ::DeleteObject(font); }
};
struct LocalMemoryTraits {
    static void* invalid() { return nullptr; }
    static void close(void* memory) { ::LocalFree(memory); }
};

// A file or folder opened with CreateFileW or NtCreateFile (CreateFileW fails with
// INVALID_HANDLE_VALUE).
using UniqueFile = UniqueOwner<HANDLE, FileHandleTraits>;
// Any other kernel handle (process, thread, event), which fails with null.
using UniqueHandle = UniqueOwner<HANDLE, KernelHandleTraits>;
// An open registry key.
using UniqueRegKey = UniqueOwner<HKEY, RegKeyTraits>;
// A module loaded with LoadLibraryExW.
using UniqueModule = UniqueOwner<HMODULE, ModuleTraits>;
// A folder listing opened with FindFirstFileW.
using UniqueFind = UniqueOwner<HANDLE, FindHandleTraits>;
// A change notification opened with FindFirstChangeNotificationW.
using UniqueChangeNotification = UniqueOwner<HANDLE, ChangeNotificationTraits>;
// A hook set with SetWindowsHookExW.
using UniqueHook = UniqueOwner<HHOOK, HookTraits>;
// A font made with CreateFontIndirectW.
using UniqueFont = UniqueOwner<HFONT, FontTraits>;
// Memory that the system allocated for the caller with LocalAlloc.
using UniqueLocalMemory = UniqueOwner<void*, LocalMemoryTraits>;

// A window's device context from GetDC (the screen's for a null window), with a font selected
// into it until it is released.
class UniqueWindowDc {
public:
    UniqueWindowDc(HWND window, HFONT font)
        : window_(window), dc_(::GetDC(window)), previousFont_(::SelectObject(dc_, font)) {}
    UniqueWindowDc(const UniqueWindowDc&) = delete;
    UniqueWindowDc& operator=(const UniqueWindowDc&) = delete;
    // Without a DC both calls fail, harmlessly.
    ~UniqueWindowDc() {
        ::SelectObject(dc_, previousFont_);
        ::ReleaseDC(window_, dc_);
    }

    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
    HGDIOBJ previousFont_;
};

// The two handles that CreateProcessW hands back. Closes the process handle, then the thread's.
class UniqueProcessInformation {
public:
    UniqueProcessInformation() = default;
    UniqueProcessInformation(UniqueProcessInformation&&) noexcept = default;
    UniqueProcessInformation& operator=(UniqueProcessInformation&&) noexcept = default;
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

private:
    UniqueHandle process_;
    UniqueHandle thread_;
};

}  // namespace kiv
