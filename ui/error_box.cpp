#include "ui/error_box.h"

#include <cstdlib>

#include "util/exit_code.h"

namespace kiv {

void failAndExit(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK);
    std::exit(exitFailure);
}

}  // namespace kiv
