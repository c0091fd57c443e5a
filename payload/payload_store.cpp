#include "payload/payload_store.h"

#include <windows.h>

#include "util/file_handle.h"
#include "util/unique_handle.h"

namespace kiv {

const wchar_t payloadType[] = L"FILEDATA";

namespace {

UniqueFile createDestination(const std::wstring& path) {
    // No sharing: nobody else can open the file while it is written.
    return UniqueFile(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
}

}  // namespace

bool loadBlob(unsigned id, const std::wstring& type, BlobView& view) {
    view = BlobView{};
    const HMODULE module = ::GetModuleHandleW(nullptr);
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id & 0xFFFF), type.c_str());
    if (found == nullptr) return false;
    const HGLOBAL loaded = ::LoadResource(module, found);
    if (loaded == nullptr) return false;
    const void* start = ::LockResource(loaded);
    if (start == nullptr) return false;
    const DWORD size = ::SizeofResource(module, found);
    if (size == 0) return false;
    view = BlobView{start, size};
    return true;
}

bool extractBlob(unsigned id, const std::wstring& type, const std::wstring& path) {
    UniqueFile file = createDestination(path);
    if (!file) return false;
    BlobView blob;
    if (!loadBlob(id, type, blob)) return false;
    return writeAll(file.get(), blob.start, blob.size);
}

}  // namespace kiv
