#include "ui/error_box.h"

#include <windows.h>

#include <cstdlib>

namespace kiv {

void failAndExit(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK);
    std::exit(-1);
}

}  // namespace kiv
