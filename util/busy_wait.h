#pragma once
// The one wait for a file that another program holds for a moment. On-access scanners, indexers,
// backup and sync clients open each new file as it appears, for a few hundred milliseconds,
// sharing only reading; a scan of a large library takes longer. Every step on a file of the
// update's tries again while the system answers that the file is in use, for as long as its wait
// allows, and then counts as failed: a program that holds a file longer than that is using it.
// A run's undo as a whole waits no longer than one step, so that a failure is told within
// seconds, with the rest handed to the next run.

#include <windows.h>

namespace kiv {

class BusyWait {
public:
    // The bound of every wait, in milliseconds, and the pause between two tries.
    static constexpr DWORD boundMs = 3000;
    static constexpr DWORD pauseMs = 50;

    // A wait that starts now.
    BusyWait() : start_(::GetTickCount()) {}

    // Pauses before another try and says whether it may be made: false, at once, once the wait's
    // time is over.
    bool anotherTry() const;

    // Runs `step` again while `busy(result)` holds and the wait allows; gives the last result.
    template <typename Step, typename Busy>
    auto whileBusy(Step step, Busy busy) const {
        auto result = step();
        while (busy(result) && anotherTry()) result = step();
        return result;
    }

private:
    DWORD start_;
};

}  // namespace kiv
