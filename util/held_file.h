#pragma once
// A file held open while it is read, so that nobody can change it between its check and its use.

#include <string>

#include "util/unique_handle.h"

namespace kiv {

// Opens an existing file for reading and lets others read it, but not write, rename or delete
// it while the handle is held.
UniqueFile holdFileForReading(const std::wstring& path);

}  // namespace kiv
