#include "tests/driver/product_window.h"

#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

LRESULT CALLBACK productProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool registerProductClass() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = productProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = productWindowClass;
    // Nothing here unregisters the class, so a second open() in this process finds it registered
    // and goes on.
    return ::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::unique_ptr<ProductWindow> ProductWindow::open() {
    if (!registerProductClass()) return nullptr;
    std::unique_ptr<ProductWindow> product(new ProductWindow());
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready) return nullptr;
    // The window must be made on the thread that pumps it, since its messages go to the creating
    // thread's queue.
    product->thread_ = std::thread(&ProductWindow::run, product.get(), ready.get());
    ::WaitForSingleObject(ready.get(), INFINITE);
    if (product->window_ == nullptr) return nullptr;  // the destructor joins the ended thread
    return product;
}

void ProductWindow::run(HANDLE ready) {
    threadId_ = ::GetCurrentThreadId();
    // Left hidden: FindWindowW finds hidden windows as well, and a shown one would take the
    // activation that the updater's dialogs should get.
    window_ = ::CreateWindowExW(0, productWindowClass, L"Kiv", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                                300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetEvent(ready);
    if (window_ == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

ProductWindow::~ProductWindow() {
    if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    // The thread works on this object's members, so it must end before they go.
    if (thread_.joinable()) thread_.join();
}

}  // namespace kiv::e2e
