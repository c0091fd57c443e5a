#include "util/security_descriptor.h"

#include <sddl.h>

namespace kiv {

UniqueLocalMemory descriptorFromSddl(const wchar_t* sddl) {
    UniqueLocalMemory descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor.put(), nullptr)) {
        return UniqueLocalMemory();
    }
    return descriptor;
}

PACL accessListOf(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) return nullptr;
    return dacl;
}

}  // namespace kiv
