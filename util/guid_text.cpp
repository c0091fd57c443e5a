#include "util/guid_text.h"

#include <windows.h>
#include <objbase.h>
#include <rpc.h>

#include <cwctype>

namespace kiv {

std::wstring newGuidText() {
    UUID guid{};
    const RPC_STATUS status = ::UuidCreate(&guid);
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return std::wstring();
    wchar_t text[128] = {};
    ::StringFromGUID2(guid, text, 128);
    return text;
}

bool isBracedGuidText(const std::wstring& text) {
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (std::size_t at = 1; at < 37; ++at) {
        const bool hyphen = at == 9 || at == 14 || at == 19 || at == 24;
        if (hyphen ? text[at] != L'-' : !std::iswxdigit(text[at])) return false;
    }
    return true;
}

}  // namespace kiv
