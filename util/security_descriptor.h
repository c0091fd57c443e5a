#pragma once
// Security descriptors as the updater writes them, in SDDL, and what it reads of them.

#include <windows.h>

#include "util/unique_handle.h"

namespace kiv {

// The descriptor that `sddl` spells, in memory that the system allocated; empty (with the
// system's reason as the last error) where the text is not one.
UniqueLocalMemory descriptorFromSddl(const wchar_t* sddl);

// The descriptor's access list; null where it has none (which grants everyone everything).
PACL accessListOf(PSECURITY_DESCRIPTOR descriptor);

}  // namespace kiv
