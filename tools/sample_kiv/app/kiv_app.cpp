// Kiv.exe: the product's main window, which shows the release of the libraries it runs with.
#include <windows.h>

#include <string>

#include "kiv_lib.h"
#include "tuvo_lib.h"

namespace {

constexpr wchar_t mainWindowClass[] = L"KivMainWindow";
// Ties the label made in WM_CREATE to the GetDlgItem lookup in WM_SIZE, so no handle has to be
// kept.
constexpr int releaseLabelId = 100;
constexpr int labelHeight = 48;

// The label reads the release from the loaded libraries, so one build of Kiv.exe
// shows whichever release it was installed with.
std::wstring releaseText() {
    std::wstring text = L"Kiv release ";
    text += kivRelease();
    text += L"\r\nTuvoLib release ";
    text += tuvoRelease();
    return text;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // The label starts with no size of its own; the WM_SIZE handler gives it its place.
            HWND label = CreateWindowExW(0, L"STATIC", releaseText().c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0,
                                         0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(releaseLabelId)),
                                         create->hInstance, nullptr);
            SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
            // Returning -1 from WM_CREATE makes CreateWindowExW in WinMain return null, so a
            // missing label ends the program with exit code 1.
            return label != nullptr ? 0 : -1;
        }
        case WM_SIZE: {
            int width = LOWORD(lParam);
            int height = HIWORD(lParam);
            // Full width, centred vertically: a client height of 200 puts the top at 76. Both
            // heights are signed, so a window lower than the label gives a negative top and cuts
            // it evenly at both edges.
            MoveWindow(GetDlgItem(window, releaseLabelId), 0, (height - labelHeight) / 2, width, labelHeight, TRUE);
            return 0;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Windows expects a system colour plus one here, so that colour index 0 is not mistaken for no
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = mainWindowClass;
    if (RegisterClassExW(&windowClass) == 0) return 1;

    std::wstring title = L"Kiv ";
    title += kivRelease();
    HWND window = CreateWindowExW(0, mainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  480, 240, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    // GetMessageW returns 0 for the WM_QUIT that WM_DESTROY posts and -1 on an error; comparing
    // with > 0 ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
