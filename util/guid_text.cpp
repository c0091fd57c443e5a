#include "util/guid_text.h"

#include <windows.h>
#include <objbase.h>
#include <rpc.h>

namespace kiv {

std::wstring newGuidText() {
    UUID guid{};
    const RPC_STATUS status = ::UuidCreate(&guid);
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return std::wstring();
    wchar_t text[128] = {};
    ::StringFromGUID2(guid, text, 128);
    return text;
}

}  // namespace kiv
