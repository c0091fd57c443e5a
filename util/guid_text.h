#pragma once
// Names made of a fresh GUID: the workspace's, and a probe's.

#include <string>

namespace kiv {

// A fresh GUID in its braced text form, as StringFromGUID2 writes it (38 characters), or an
// empty text when none could be made. A locally unique GUID is as good as any for a name.
std::wstring newGuidText();

// Whether `text` is a GUID's braced text form, as StringFromGUID2 writes it.
bool isBracedGuidText(const std::wstring& text);

}  // namespace kiv
