/*
 * Sleeps through waitFor() and reads a monotonic clock, whose values suit differences, not dates.
 */
#include "qt/qt_clock.h"

#include "qt/qt_wait.h"

namespace fd {

void QtClock::Sleep(milliseconds duration) {
    waitFor(duration);
}

milliseconds steadyNow() {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace fd
