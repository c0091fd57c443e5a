#include "util/busy_wait.h"

namespace kiv {

bool BusyWait::anotherTry() const {
    // Unsigned arithmetic stays right where the tick count wraps.
    if (::GetTickCount() - start_ + pauseMs > boundMs) return false;
    ::Sleep(pauseMs);
    return true;
}

}  // namespace kiv
