/*
 * Copies the window's rectangle from the screen into an RGB image by way of a 32-bit bitmap in
 * memory. Whatever covers the window there is in the picture too. Owner types free the GDI objects
 * on each return.
 */
#include "tests/driver/window_capture.h"

#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

// The screen's device context, released to the desktop it came from.
struct ScreenDcTraits {
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { ::ReleaseDC(nullptr, dc); }
};
// Created rather than borrowed from the screen, so deleted instead of released.
struct MemoryDcTraits {
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { ::DeleteDC(dc); }
};
struct BitmapTraits {
    static HBITMAP invalid() { return nullptr; }
    static void close(HBITMAP bitmap) { ::DeleteObject(bitmap); }
};
using ScreenDc = UniqueOwner<HDC, ScreenDcTraits>;
using MemoryDc = UniqueOwner<HDC, MemoryDcTraits>;
using Bitmap = UniqueOwner<HBITMAP, BitmapTraits>;

}  // namespace

std::optional<RgbImage> captureWindow(HWND window) {
    RECT rect{};
    if (!::GetWindowRect(window, &rect)) return std::nullopt;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return std::nullopt;

    // PrintWindow cannot serve here: it sends WM_PRINT with a device context of this process,
    // which a window of another process cannot draw into. The screen itself holds the pixels.
    const ScreenDc screen(::GetDC(nullptr));
    const MemoryDc memory(::CreateCompatibleDC(screen.get()));
    if (screen.get() == nullptr || memory.get() == nullptr) return std::nullopt;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The bitmap owns the memory at `bits`, so `dib` must live until the pixels are read.
    const Bitmap dib(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (dib.get() == nullptr || bits == nullptr) return std::nullopt;

    // `dib` is destroyed before `memory`, and a bitmap still selected into a context cannot be
    // deleted; hence the previous one is kept and put back.
    const HGDIOBJ previous = ::SelectObject(memory.get(), dib.get());
    // GDI may batch drawing; the flush completes it before `bits` is read directly.
    const BOOL copied = ::BitBlt(memory.get(), 0, 0, width, height, screen.get(), rect.left, rect.top, SRCCOPY);
    ::GdiFlush();
    ::SelectObject(memory.get(), previous);
    if (!copied) return std::nullopt;

    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    const auto* bgrx = static_cast<const std::uint8_t*>(bits);
    // Four-byte pixels leave no padding between rows, so one index runs through the whole image:
    // pixel 2 is read from bytes 8 to 10 and written to bytes 6 to 8, with blue and red swapped.
    for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
        image.pixels[i * 3 + 0] = bgrx[i * 4 + 2];
        image.pixels[i * 3 + 1] = bgrx[i * 4 + 1];
        image.pixels[i * 3 + 2] = bgrx[i * 4 + 0];
    }
    return image;
}

}  // namespace kiv::e2e
