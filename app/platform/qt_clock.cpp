/*
 * Reads time from the steady clock, which setting the system time does not move, and pauses
 * through waitFor.
 */
#include "platform/qt_clock.h"

#include "platform/qt_wait.h"

namespace fd {

void QtClock::Sleep(milliseconds duration) {
    waitFor(duration);
}

milliseconds QtClock::now() const {
    return steadyNow();
}

milliseconds steadyNow() {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace fd
