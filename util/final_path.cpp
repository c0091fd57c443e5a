#include "util/final_path.h"

namespace kiv {

std::wstring heldFolderPath(HANDLE folder) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length + 1, L'\0');
    }
}

std::wstring fileIdentity(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return std::wstring();
    wchar_t text[32] = {};
    ::wsprintfW(text, L"%08lx-%08lx%08lx", information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow);
    return text;
}

}  // namespace kiv
