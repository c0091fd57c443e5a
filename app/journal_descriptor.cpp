#include "app/journal_descriptor.h"

namespace kiv {

const wchar_t journalSddl[] = L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)";

}  // namespace kiv
