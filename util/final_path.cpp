#include "util/final_path.h"

#include "util/path_text.h"

namespace kiv {

std::wstring heldFolderPath(HANDLE folder) {
    return textFromGrowingBuffer([folder](wchar_t* buffer, DWORD units) {
        return ::GetFinalPathNameByHandleW(folder, buffer, units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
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
