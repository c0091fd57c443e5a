#pragma once
// A stand-in for the running product: a top-level window of class "KivMainWindow", created on a
// thread of this process that pumps its messages until the object is destroyed.

#include <windows.h>

#include <memory>
#include <thread>

namespace kiv::e2e {

inline constexpr wchar_t productWindowClass[] = L"KivMainWindow";

class ProductWindow {
public:
    // Null if the window could not be created.
    static std::unique_ptr<ProductWindow> open();
    ~ProductWindow();
    ProductWindow(const ProductWindow&) = delete;
    ProductWindow& operator=(const ProductWindow&) = delete;

    HWND handle() const { return window_; }

private:
    ProductWindow() = default;
    void run(HANDLE ready);

    std::thread thread_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
};

}  // namespace kiv::e2e
