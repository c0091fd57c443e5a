/*
 * The share mode does the holding; the open itself fails where the file is already open for
 * writing.
 */
#include "util/held_file.h"

#include <windows.h>

namespace kiv {

UniqueFile holdFileForReading(const std::wstring& path) {
    return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace kiv
